// Name tokens: short lowercase names packed into integers, so that named values can be
// stored, sorted and compared as numbers. Pure functions; any thread may call them.
//
// 32-bit tokens (stored by constant tables and compiled materials): TOKEN_BASE plus a
// mixed-radix number of the first seven characters, the first the least significant.
// A lowercase letter is a base-23 digit (j, q and x share the digits of i, k and s);
// any other character adds nothing and takes no place, so "a_b" and "ab" are equal and
// uppercase letters vanish. The empty name is TOKEN_BASE; 0 is never a token.
//
// 64-bit tokens: up to twelve characters, five bits each from bit 0 (A-Z and a-z give
// 1-26 without case, anything else 0); a name ending in two decimal digits keeps their
// number modulo 16 in bits 60-63 and does not pack them as letters.
#pragma once

#include "Core/Basics/Types.h"

constexpr u32 TOKEN_BASE = 0x30000000;

u32 TokenFromString(const char* name);
u32 TokenFromString(const wchar* name);
// The letters of token into dst (at most dstChars - 1 of them, then 0). A trailing
// letter of digit 0 ('z') is not restored, and a shared digit gives its first letter.
void TokenToString(u32 token, char* dst, unsigned dstChars);

u64 Token64FromString(const char* name);
u64 Token64FromString(const wchar* name);
// Letters (0 gives a space), then the suffix's two digits when it is not 0, as room
// allows; asserts that the terminator fits.
void Token64ToString(u64 token, char* dst, unsigned dstChars);
void Token64ToString(u64 token, wchar* dst, unsigned dstChars);

// True for '0' to '9'.
bool TokenIsDigit(char ch);
bool TokenIsDigit(wchar ch);
