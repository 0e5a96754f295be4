// The string library. Every routine exists for narrow (8-bit) and wide (UTF-16) text
// with the same rules. Destination sizes count characters and include the terminator:
// a buffer of n characters receives at most n - 1 characters and then 0; n = 0 writes
// nothing. Output that does not fit is cut, never an error.
#pragma once

#include <cstdarg>

#include "Core/Basics/Types.h"

// Growable strings are arrays of characters whose count includes the terminator.
struct CArrayGrowLocal;
template <class T, class C>
class TFArray;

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

// As StrCopy, then zeroes the rest of the chars characters.
void StrCopyPad(char* dest, const char* source, unsigned chars);
void StrCopyPad(wchar* dest, const wchar* source, unsigned chars);
// Appends source through StrWideToAscii when dest has room left.
void StrCatWideToAscii(char* dest, const wchar* source, unsigned chars);

// A copy in a new MemAlloc block; the caller frees it with MemFree.
char* StrDup(const char* str);
wchar* StrDup(const wchar* str);

// True when a terminator occurs within the first count characters.
bool StrIsTerminated(const char* str, unsigned count);
bool StrIsTerminated(const wchar* str, unsigned count);

// ---- Comparison ----------------------------------------------------------------------
// Compares up to count characters (0xFFFFFFFF for the whole text): -1, 0 or 1. Narrow
// characters compare as signed 8-bit values, wide ones as unsigned 16-bit values.
int StrCmp(const char* a, const char* b, unsigned count);
int StrCmp(const wchar* a, const wchar* b, unsigned count);
// As StrCmp after folding 'A' to 'Z' to lower case (no other character changes).
int StrCmpI(const char* a, const char* b, unsigned count);
int StrCmpI(const wchar* a, const wchar* b, unsigned count);

// ---- Search and case -----------------------------------------------------------------
// First position within count characters holding ch (ch = 0 finds the terminator).
const char* StrFindChar(const char* str, char ch, unsigned count);
const wchar* StrFindChar(const wchar* str, wchar ch, unsigned count);
// Last position before the terminator holding ch.
const char* StrFindLastChar(const char* str, char ch);
const wchar* StrFindLastChar(const wchar* str, wchar ch);
// First occurrence of pattern; an empty pattern gives str itself.
const char* StrFind(const char* str, const char* pattern);
const wchar* StrFind(const wchar* str, const wchar* pattern);
const char* StrFindI(const char* str, const char* pattern);
const wchar* StrFindI(const wchar* str, const wchar* pattern);

inline char* StrFindChar(char* str, char ch, unsigned count) {
    return const_cast<char*>(StrFindChar(const_cast<const char*>(str), ch, count));
}
inline wchar* StrFindChar(wchar* str, wchar ch, unsigned count) {
    return const_cast<wchar*>(StrFindChar(const_cast<const wchar*>(str), ch, count));
}
inline char* StrFindLastChar(char* str, char ch) {
    return const_cast<char*>(StrFindLastChar(const_cast<const char*>(str), ch));
}
inline wchar* StrFindLastChar(wchar* str, wchar ch) {
    return const_cast<wchar*>(StrFindLastChar(const_cast<const wchar*>(str), ch));
}

// ASCII case change of up to chars - 1 characters, in place or into dest (terminated).
void StrLower(char* str, unsigned chars);
void StrLower(wchar* str, unsigned chars);
void StrLower(char* dest, const char* source, unsigned chars);
void StrLower(wchar* dest, const wchar* source, unsigned chars);
void StrUpper(char* str, unsigned chars);
void StrUpper(wchar* str, unsigned chars);
void StrUpper(char* dest, const char* source, unsigned chars);
void StrUpper(wchar* dest, const wchar* source, unsigned chars);
char StrCharToLower(char ch);
wchar StrCharToLower(wchar ch);
char StrCharToUpper(char ch);
wchar StrCharToUpper(wchar ch);

// ---- Tokens --------------------------------------------------------------------------
// Splits the next token off *cursor at any of the delimiters and advances the cursor.
// When '"' is a delimiter it opens a quoted token where a token starts (delimiters
// inside are kept, a missing closing quote runs to the end) and ends an unquoted one.
// The token is cut to chars - 1 characters. False when only delimiters were left; a
// quoted empty token ("") is true.
bool StrToken(const char** cursor, char* dest, unsigned chars, const char* delimiters);
bool StrToken(const wchar** cursor, wchar* dest, unsigned chars, const wchar* delimiters);
// As above, appending the token and its terminator to an empty growable string.
bool StrToken(const char** cursor, TFArray<char, CArrayGrowLocal>* destArray, const char* delimiters);
bool StrToken(const wchar** cursor, TFArray<wchar, CArrayGrowLocal>* destArray, const wchar* delimiters);

// Moves the cursor past blanks, tabs, carriage returns, line feeds and 0x1A characters.
void CmdSkipWhitespace(const wchar** cursor);

// ---- Numbers -------------------------------------------------------------------------
// Decimal parsing as the C runtime does it; end (may be null) receives the first
// character not used. StrToInt clamps to the 32-bit range; StrToUnsigned gives
// 0xFFFFFFFF on overflow and negates a leading '-' modulo 2^32; base 0 accepts a prefix.
float StrToFloat(const char* text, const char** end);
float StrToFloat(const wchar* text, const wchar** end);
double StrToDouble(const char* text, const char** end);
double StrToDouble(const wchar* text, const wchar** end);
int StrToInt(const char* text, const char** end, int base);
int StrToInt(const wchar* text, const wchar** end, int base);
unsigned StrToUnsigned(const char* text, const char** end, int base);
unsigned StrToUnsigned(const wchar* text, const wchar** end, int base);

// "0123456789ABCDEF"[value & 15].
char StrHexDigit(unsigned value);
// 0 to 15 for a hexadecimal digit of either case; 0 for any other character.
unsigned StrHexValue(char ch);
unsigned StrHexValue(wchar ch);
// Reads 2 x bytes hexadecimal digits (after an optional "0x"), high nibble first, into
// dest, stepping over any character of skip (null = none). Any other character or the
// end of the text fails: false, with dest and the cursor unchanged. On success the
// cursor moves past the last digit.
bool StrHexToBytes(const char** cursor, unsigned bytes, u8* dest, const char* skip);
bool StrHexToBytes(const wchar** cursor, unsigned bytes, u8* dest, const wchar* skip);

// ---- Hashing -----------------------------------------------------------------------
// The hash of the hash tables: stops at the terminator or after count characters.
// Narrow characters enter sign-extended, wide ones as their 16-bit value, so a text
// hashes alike in both widths only while it is 7-bit.
u32 StrHash(const char* str, unsigned count = 0xFFFFFFFF);
u32 StrHash(const wchar* str, unsigned count = 0xFFFFFFFF);
// StrHash with 'a' to 'z' folded to upper case.
u32 StrHashI(const char* str, unsigned count = 0xFFFFFFFF);
u32 StrHashI(const wchar* str, unsigned count = 0xFFFFFFFF);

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

// StrPrintfV for one line of text (a log line): the control characters of string
// arguments (%s, %S: names, paths, texts from outside) are written as escapes (\n, \r, \t,
// else \x and two hex digits), and so are the line and paragraph separators U+2028 and
// U+2029 and the bidirectional embeddings, overrides and isolates (\u and four hex
// digits), so that no argument can end the line, start another or reorder the text shown
// after it; the format's own text is written as it stands.
int StrPrintfLineV(char* dest, unsigned chars, const char* format, va_list args);
int StrPrintfLineV(wchar* dest, unsigned chars, const wchar* format, va_list args);

// The raw formatter under StrPrintf: writes at most chars characters and adds the
// terminator only when it fits; returns the length, or -1 when the text did not fit.
int StrFormatRawV(char* dest, unsigned chars, const char* format, va_list args);
int StrFormatRawV(wchar* dest, unsigned chars, const wchar* format, va_list args);

// Formats and appends to a growable string (a trailing terminator is replaced, the
// result is terminated); the array grows as far as the text needs.
void StrPrintfAppend(TFArray<char, CArrayGrowLocal>* dest, const char* format, ...);
void StrPrintfAppend(TFArray<wchar, CArrayGrowLocal>* dest, const wchar* format, ...);
void StrPrintfAppendV(TFArray<char, CArrayGrowLocal>* dest, const char* format, va_list args);
void StrPrintfAppendV(TFArray<wchar, CArrayGrowLocal>* dest, const wchar* format, va_list args);
// The same with StrPrintfLineV's escapes of string arguments, for a text that goes out as
// one line (an exception's message, a name a traceback shows).
void StrPrintfAppendLineV(TFArray<char, CArrayGrowLocal>* dest, const char* format, va_list args);
// The same, where a %u (of any size) whose value is one of the count negative numbers
// written, read as an unsigned number of the conversion's width reads it (-1 as
// 4294967295 for %u, as 65535 for %hu), is written as that number: for a text naming a
// number a caller took as unsigned from one written negative.
void StrPrintfAppendLineV(TFArray<char, CArrayGrowLocal>* dest, const char* format, va_list args, const i64* written,
                          unsigned count);
void StrPrintfAppendLine(TFArray<wchar, CArrayGrowLocal>* dest, const wchar* format, ...);

// ---- Conversions -------------------------------------------------------------------
// Each writes at most chars - 1 units, terminates when chars > 0 and returns the units
// written without the terminator.

// Units below 0x80 are kept, every other unit becomes '?'.
unsigned StrWideToAscii(char* dest, const wchar* source, unsigned chars);
// Bytes below 0x80 are kept, bytes of 0x80 and above are left out.
unsigned StrAsciiToWide(wchar* dest, const char* source, unsigned chars);

// The stored-text form of UTF-8: each UTF-16 unit is encoded on its own in one to three
// bytes (a surrogate pair gives two three-byte groups); a unit whose bytes do not fit
// ends the conversion.
unsigned StrWideToUtf8(char* dest, const wchar* source, unsigned chars);
// Reads that form back: one- to three-byte sequences become one unit each; stray
// continuation bytes and the lead bytes of four-byte sequences are left out; a
// sequence cut by the terminator is left out.
unsigned StrUtf8ToWide(wchar* dest, const char* source, unsigned chars);
// The most bytes StrWideToUtf8 can need for str, terminator included.
unsigned StrUtf8MaxBytes(const wchar* str);

// Standard UTF-8 <-> UTF-16 (surrogate pairs joined, malformed input replaced by
// U+FFFD); the form in which text crosses to the operating system.
unsigned StrUtf16ToSystem(char* dest, const wchar* source, unsigned chars);
unsigned StrSystemToUtf16(wchar* dest, const char* source, unsigned chars);
// Bytes of the UTF-8 form of source, without the terminator.
unsigned StrUtf16SystemBytes(const wchar* source);
// The same for file names, which the system keeps as bytes that need not be UTF-8: a byte
// that is not part of valid UTF-8 (0x80 to 0xFF) stands for itself as the lone unit
// U+DC80 to U+DCFF, as in Python's surrogate escapes, so that every name on disk has an
// engine form that leads back to it.
unsigned StrUtf16ToSystemName(char* dest, const wchar* source, unsigned chars);
unsigned StrSystemNameToUtf16(wchar* dest, const char* source, unsigned chars);
unsigned StrUtf16SystemNameBytes(const wchar* source);

// ---- Code points (shared by the formatter and the conversions) ----------------------
// Reads one code point from UTF-16 (a lone surrogate gives U+FFFD) and advances.
u32 Utf16Next(const wchar*& text);
// Reads one code point from UTF-8 (malformed input gives U+FFFD, one byte) and advances.
u32 Utf8Next(const char*& text);
// Writes cp as 1 to 4 UTF-8 bytes; returns the count.
unsigned Utf8Encode(u32 cp, char* out);
