// The string library. Every routine exists for narrow (8-bit) and wide (UTF-16) text
// with the same rules. Destination sizes count characters and include the terminator:
// a buffer of n characters receives at most n - 1 characters and then 0; n = 0 writes
// nothing. Output that does not fit is cut, never an error.
#pragma once

#include <cstdarg>

#include "Core/Basics/Types.h"

// ---- Length and copy -------------------------------------------------------------
unsigned StrLen(const char* str);
unsigned StrLen(const wchar* str);
// Size including the terminator, in bytes.
unsigned StrBytes(const char* str);
unsigned StrBytes(const wchar* str);

void StrCopy(char* dest, const char* source, unsigned chars);
void StrCopy(wchar* dest, const wchar* source, unsigned chars);
// As StrCopy; returns the characters copied, without the terminator.
unsigned StrCopyCount(char* dest, const char* source, unsigned chars);
unsigned StrCopyCount(wchar* dest, const wchar* source, unsigned chars);

// Appends within a buffer of chars characters; a dest without a terminator in its
// first chars - 1 characters is cut there first.
void StrCat(char* dest, const char* source, unsigned chars);
void StrCat(wchar* dest, const wchar* source, unsigned chars);
unsigned StrCatCount(char* dest, const char* source, unsigned chars);
unsigned StrCatCount(wchar* dest, const wchar* source, unsigned chars);

// ---- Comparison ----------------------------------------------------------------------
// Compares up to count characters (0xFFFFFFFF for the whole text): -1, 0 or 1. Narrow
// characters compare as signed 8-bit values, wide ones as unsigned 16-bit values.
int StrCmp(const char* a, const char* b, unsigned count);
int StrCmp(const wchar* a, const wchar* b, unsigned count);

// ---- Formatting --------------------------------------------------------------------
// printf-style formatting with the engine's meanings: %s is text of the format's own
// width, %S of the other width (wide arguments are char16_t strings); %c and %C alike;
// the size prefixes h, l, ll, I32, I64, z, t and j are accepted; %p prints the address
// as 16 upper-case hex digits.
//
// Bounded form: returns the length written. When the text is cut the result is
// chars - 1, the buffer then holds the first chars - 1 characters.
int StrPrintf(char* dest, unsigned chars, const char* format, ...);
int StrPrintf(wchar* dest, unsigned chars, const wchar* format, ...);
int StrPrintfV(char* dest, unsigned chars, const char* format, va_list args);
int StrPrintfV(wchar* dest, unsigned chars, const wchar* format, va_list args);

// The raw formatter under StrPrintf: writes at most chars characters and adds the
// terminator only when it fits; returns the length, or -1 when the text did not fit.
int StrFormatRawV(char* dest, unsigned chars, const char* format, va_list args);
int StrFormatRawV(wchar* dest, unsigned chars, const wchar* format, va_list args);

// ---- Conversions -------------------------------------------------------------------
// Each writes at most chars - 1 units, terminates when chars > 0 and returns the units
// written without the terminator.

// Units below 0x80 are kept, every other unit becomes '?'.
unsigned StrWideToAscii(char* dest, const wchar* source, unsigned chars);
// Bytes below 0x80 are kept, bytes of 0x80 and above are left out.
unsigned StrAsciiToWide(wchar* dest, const char* source, unsigned chars);

// Standard UTF-8 <-> UTF-16 (surrogate pairs joined, malformed input replaced by
// U+FFFD); the form in which text crosses to the operating system.
unsigned StrUtf16ToSystem(char* dest, const wchar* source, unsigned chars);
unsigned StrSystemToUtf16(wchar* dest, const char* source, unsigned chars);
// Bytes of the UTF-8 form of source, without the terminator.
unsigned StrUtf16SystemBytes(const wchar* source);

// ---- Code points (shared by the formatter and the conversions) ----------------------
// Reads one code point from UTF-16 (a lone surrogate gives U+FFFD) and advances.
u32 Utf16Next(const wchar*& text);
// Reads one code point from UTF-8 (malformed input gives U+FFFD, one byte) and advances.
u32 Utf8Next(const char*& text);
// Writes cp as 1 to 4 UTF-8 bytes; returns the count.
unsigned Utf8Encode(u32 cp, char* out);
