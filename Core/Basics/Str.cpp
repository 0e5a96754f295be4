/*
 * Copies, compares, hashes, searches, splits, parses and transcodes zero-terminated text in narrow
 * and 16-bit wide form. Many public functions are thin overloads over templates in the unnamed
 * namespaces, which take the character type and, where its sign matters, the type it widens
 * through. A destination size named chars counts elements including the terminator, and a size of
 * 0 writes nothing. There are two UTF-8 families: the system one joins surrogate pairs and can
 * carry undecodable bytes as escape units, while the stored-text one encodes each 16-bit unit
 * alone, so the output of one must not be fed to the other.
 */
#include "Core/Basics/Str.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "Core/Basics/Assert.h"
#include "Core/Collections/Array.h"
#include "Core/Platform/Linux/Standalone/Mem.h"

namespace {

template <class C>
unsigned Len(const C* str) {
    const C* p = str;
    while (*p)
        ++p;
    return static_cast<unsigned>(p - str);
}

// Returns the characters written without the terminator, so a cut copy returns chars - 1: "hello"
// with chars = 4 leaves "hel" and gives 3. The test is written i + 1 < chars to keep the last
// element free for the terminator.
template <class C>
unsigned CopyCount(C* dest, const C* source, unsigned chars) {
    if (!chars)
        return 0;
    unsigned i = 0;
    for (; i + 1 < chars && source[i]; ++i)
        dest[i] = source[i];
    dest[i] = 0;
    return i;
}

// The scan for the end of dest stops at chars - 1, so a dest with no terminator in range gets one
// in its last element and nothing is appended. With "ab" in dest, "cdef" as source and chars = 5,
// the copy has 3 elements left, dest becomes "abcd" and the result is 4.
template <class C>
unsigned CatCount(C* dest, const C* source, unsigned chars) {
    if (!chars)
        return 0;
    unsigned length = 0;
    while (length + 1 < chars && dest[length])
        ++length;
    return length + CopyCount(dest + length, source, chars - length);
}

// Decodes one code point from UTF-8; malformed or cut sequences give U+FFFD and
// consume one byte. Never reads past a terminator.
u32 DecodeUtf8(const unsigned char*& p) {
    // At the terminator this returns 0 and moves p past it, so a loop has to test for the end
    // before it calls.
    unsigned char c = *p++;
    if (c < 0x80)
        return c;
    unsigned extra;
    u32 cp;
    if ((c & 0xE0) == 0xC0) {
        extra = 1;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        extra = 2;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        extra = 3;
        cp = c & 0x07;
    } else {
        return 0xFFFD;
    }
    // The follow bytes are read through q, and p moves only once the whole sequence has passed;
    // that is what makes a failure cost one byte. A terminator fails the continuation test, which
    // ends the read there. E2 82 AC builds 0x2, 0x82 and then 0x20AC.
    const unsigned char* q = p;
    for (unsigned i = 0; i < extra; ++i, ++q) {
        if ((*q & 0xC0) != 0x80)
            return 0xFFFD;
        cp = (cp << 6) | (*q & 0x3F);
    }
    // Indexed by the number of follow bytes: a smaller value was encoded longer than necessary, as
    // C0 80 would be for 0. Surrogate values are refused too, since UTF-8 has no valid form for
    // them.
    static const u32 minimum[] = {0, 0x80, 0x800, 0x10000};
    if (cp < minimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000))
        return 0xFFFD;
    p = q;
    return cp;
}

// V decides the order of characters from 0x80 up: through signed char the byte 0xE9 is -23 and
// sorts before 'A', while through u16 such characters sort after it. The result is exactly 1, 0 or
// -1, and a count of 0 compares as equal.
template <class C, class V>
int Cmp(const C* a, const C* b, unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
        V x = static_cast<V>(a[i]);
        V y = static_cast<V>(b[i]);
        if (x != y)
            return x > y ? 1 : -1;
        if (!x)
            break;
    }
    return 0;
}

// Only the 26 ASCII letters change, whatever the locale; everything else, including accented
// letters, passes through.
template <class C>
C FoldLower(C c) {
    return c >= 'A' && c <= 'Z' ? static_cast<C>(c + ('a' - 'A')) : c;
}

template <class C>
C FoldUpper(C c) {
    return c >= 'a' && c <= 'z' ? static_cast<C>(c - ('a' - 'A')) : c;
}

// Folding to lower case fixes where the characters between 'Z' and 'a' sort: '_' (0x5F) comes
// before any letter here, whereas upper-case folding would put it after them. Sorted data that
// relies on this order breaks if the fold changes.
template <class C, class V>
int CmpI(const C* a, const C* b, unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
        V x = static_cast<V>(FoldLower(a[i]));
        V y = static_cast<V>(FoldLower(b[i]));
        if (x != y)
            return x > y ? 1 : -1;
        if (!x)
            break;
    }
    return 0;
}

constexpr u32 STR_HASH_TABLE[16] = {
    0x92B9A528, 0x25D4FC88, 0xEDCBEFB8, 0x51063A80, 0x91341C61, 0x0261229D, 0x726F48ED, 0xCE1C088C,
    0x76253EB5, 0x31E3A0DE, 0xA2AAD215, 0xCA7D6D27, 0xA5F98970, 0x0541C365, 0x3C14FF04, 0x5056AF4F,
};

// V is the type through which a character widens to 32 bits (signed for narrow text).
template <class C, class V, bool fold>
u32 Hash(const C* str, unsigned count) {
    u32 h = 0x325D1EAE;
    u32 a = 0xE2C15C9D;
    u32 b = 0x2170A28A;
    for (unsigned i = 0; i < count && str[i]; ++i) {
        C c = fold ? FoldUpper(str[i]) : str[i];
        a = (a << 3) ^ static_cast<u32>(static_cast<V>(c));
        b += STR_HASH_TABLE[a & 15];
        h ^= b + a;
    }
    return h;
}

}  // namespace

int StrCmpI(const char* a, const char* b, unsigned count) { return CmpI<char, signed char>(a, b, count); }
int StrCmpI(const wchar* a, const wchar* b, unsigned count) { return CmpI<wchar, u16>(a, b, count); }

u32 StrHash(const char* str, unsigned count) { return Hash<char, signed char, false>(str, count); }
u32 StrHash(const wchar* str, unsigned count) { return Hash<wchar, u16, false>(str, count); }
u32 StrHashI(const char* str, unsigned count) { return Hash<char, signed char, true>(str, count); }
u32 StrHashI(const wchar* str, unsigned count) { return Hash<wchar, u16, true>(str, count); }

int StrCmp(const char* a, const char* b, unsigned count) { return Cmp<char, signed char>(a, b, count); }
int StrCmp(const wchar* a, const wchar* b, unsigned count) { return Cmp<wchar, u16>(a, b, count); }

// A surrogate without its partner gives U+FFFD and consumes one unit. Looking at the unit after a
// high surrogate stays inside the text, because at worst it is the terminator. D83D DE00 gives
// 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
u32 Utf16Next(const wchar*& p) {
    u32 cp = *p++;
    if (cp >= 0xD800 && cp < 0xDC00 && *p >= 0xDC00 && *p < 0xE000)
        return 0x10000 + ((cp - 0xD800) << 10) + (*p++ - 0xDC00);
    if (cp >= 0xD800 && cp < 0xE000)
        return 0xFFFD;
    return cp;
}

// Writes no terminator, and out must have room for 4 bytes. The value is not checked for being a
// surrogate or above 0x10FFFF; that is up to the caller.
unsigned Utf8Encode(u32 cp, char* out) {
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

// The bytes are read as unsigned because a negative char would pass the decoder's test for values
// below 0x80.
u32 Utf8Next(const char*& text) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    u32 cp = DecodeUtf8(p);
    text = reinterpret_cast<const char*>(p);
    return cp;
}

unsigned StrLen(const char* str) { return Len(str); }
unsigned StrLen(const wchar* str) { return Len(str); }
unsigned StrBytes(const char* str) { return Len(str) + 1; }
// Two bytes for each 16-bit unit, with the terminator included.
unsigned StrBytes(const wchar* str) { return (Len(str) + 1) * 2; }

void StrCopy(char* dest, const char* source, unsigned chars) { CopyCount(dest, source, chars); }
void StrCopy(wchar* dest, const wchar* source, unsigned chars) { CopyCount(dest, source, chars); }
unsigned StrCopyCount(char* dest, const char* source, unsigned chars) { return CopyCount(dest, source, chars); }
unsigned StrCopyCount(wchar* dest, const wchar* source, unsigned chars) { return CopyCount(dest, source, chars); }

void StrCat(char* dest, const char* source, unsigned chars) { CatCount(dest, source, chars); }
void StrCat(wchar* dest, const wchar* source, unsigned chars) { CatCount(dest, source, chars); }
unsigned StrCatCount(char* dest, const char* source, unsigned chars) { return CatCount(dest, source, chars); }
unsigned StrCatCount(wchar* dest, const wchar* source, unsigned chars) { return CatCount(dest, source, chars); }

// Each unit is judged alone, so a surrogate pair turns into two question marks.
unsigned StrWideToAscii(char* dest, const wchar* source, unsigned chars) {
    if (!chars)
        return 0;
    unsigned i = 0;
    for (; i + 1 < chars && source[i]; ++i)
        dest[i] = source[i] < 0x80 ? static_cast<char>(source[i]) : '?';
    dest[i] = 0;
    return i;
}

// Bytes from 0x80 up are dropped rather than replaced, so the result can be shorter than the
// source. The limit counts units written, which means dropped bytes use up no room.
unsigned StrAsciiToWide(wchar* dest, const char* source, unsigned chars) {
    if (!chars)
        return 0;
    unsigned out = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(source); *p && out + 1 < chars; ++p) {
        if (*p < 0x80)
            dest[out++] = *p;
    }
    dest[out] = 0;
    return out;
}

namespace {

// The unit that stands for a byte of a system name that is not valid UTF-8 (0x80 to 0xFF):
// U+DC80 to U+DCFF, a lone low surrogate, as in Python's surrogate escapes.
constexpr u32 ESCAPE_BASE = 0xDC00;
bool IsEscape(wchar unit) { return unit >= ESCAPE_BASE + 0x80 && unit <= ESCAPE_BASE + 0xFF; }

// The UTF-8 bytes of the character at p (advanced past it) in out; with escapes, a lone
// escape unit gives its own byte back.
unsigned SystemBytesOf(const wchar*& p, char* out, bool escapes) {
    // This test has to come before Utf16Next, which would turn the lone unit into U+FFFD and lose
    // the byte. The low half of a proper pair never arrives here, since Utf16Next consumes both
    // halves at once.
    if (escapes && IsEscape(*p)) {
        out[0] = static_cast<char>(*p++ - ESCAPE_BASE);
        return 1;
    }
    return Utf8Encode(Utf16Next(p), out);
}

// A character is written whole or not at all, so a cut never leaves a broken sequence. With chars
// = 4, "a" followed by U+20AC stops after the "a", because 1 + 3 + 1 exceeds 4.
unsigned ToSystem(char* dest, const wchar* source, unsigned chars, bool escapes) {
    if (!chars)
        return 0;
    unsigned out = 0;
    for (const wchar* p = source; *p;) {
        char bytes[4];
        unsigned n = SystemBytesOf(p, bytes, escapes);
        if (out + n + 1 > chars)
            break;
        for (unsigned i = 0; i < n; ++i)
            dest[out++] = bytes[i];
    }
    dest[out] = 0;
    return out;
}

// The terminator is not counted: a buffer for ToSystem needs one byte more than this, and the same
// escapes setting.
unsigned SystemBytes(const wchar* source, bool escapes) {
    unsigned bytes = 0;
    for (const wchar* p = source; *p;) {
        char buffer[4];
        bytes += SystemBytesOf(p, buffer, escapes);
    }
    return bytes;
}

// With escapes on, a name survives the trip to UTF-16 and back through ToSystem byte for byte:
// 0xFF becomes U+DCFF and then 0xFF again. This also holds for bytes that spell a surrogate, such
// as ED B2 80, because the decoder rejects them and each of the three is escaped by itself.
unsigned FromSystem(wchar* dest, const char* source, unsigned chars, bool escapes) {
    if (!chars)
        return 0;
    unsigned out = 0;
    for (const char* p = source; *p;) {
        const char* start = p;
        u32 cp = Utf8Next(p);
        // The decoder answers U+FFFD for one malformed byte; the character itself takes 3.
        if (escapes && cp == 0xFFFD && p - start == 1)
            cp = ESCAPE_BASE + static_cast<unsigned char>(*start);
        // Code points from 0x10000 up take two units, and the room for both is checked together so
        // that a pair is never split. For 0x1F600 the remainder is 0xF600, which gives D83D and
        // DE00.
        unsigned n = cp >= 0x10000 ? 2 : 1;
        if (out + n + 1 > chars)
            break;
        if (n == 2) {
            cp -= 0x10000;
            dest[out++] = static_cast<wchar>(0xD800 + (cp >> 10));
            dest[out++] = static_cast<wchar>(0xDC00 + (cp & 0x3FF));
        } else {
            dest[out++] = static_cast<wchar>(cp);
        }
    }
    dest[out] = 0;
    return out;
}

}  // namespace

unsigned StrUtf16ToSystem(char* dest, const wchar* source, unsigned chars) {
    return ToSystem(dest, source, chars, false);
}
unsigned StrUtf16SystemBytes(const wchar* source) { return SystemBytes(source, false); }
unsigned StrSystemToUtf16(wchar* dest, const char* source, unsigned chars) {
    return FromSystem(dest, source, chars, false);
}
unsigned StrUtf16ToSystemName(char* dest, const wchar* source, unsigned chars) {
    return ToSystem(dest, source, chars, true);
}
unsigned StrUtf16SystemNameBytes(const wchar* source) { return SystemBytes(source, true); }
unsigned StrSystemNameToUtf16(wchar* dest, const char* source, unsigned chars) {
    return FromSystem(dest, source, chars, true);
}

// ---- Copies, search and case ---------------------------------------------------------

namespace {

// CopyCount has already set the terminator, so the fill starts one past it and leaves no old
// contents anywhere in the chars elements.
template <class C>
void CopyPad(C* dest, const C* source, unsigned chars) {
    if (!chars)
        return;
    for (unsigned i = CopyCount(dest, source, chars) + 1; i < chars; ++i)
        dest[i] = 0;
}

// The copy includes the terminator and belongs to the caller. str must not be null, as its length
// is taken first.
template <class C>
C* Dup(const C* str) {
    unsigned chars = Len(str) + 1;
    C* copy = static_cast<C*>(MemAlloc(size_t(chars) * sizeof(C), false, __FILE__, __LINE__));
    MemCopy(copy, str, size_t(chars) * sizeof(C));
    return copy;
}

// Reads at most count elements, so it can be used on a buffer that may hold no terminator at all.
template <class C>
bool IsTerminated(const C* str, unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
        if (!str[i])
            return true;
    }
    return false;
}

// The match is tested before the end of the text, so a search for 0 returns the terminator's
// address when it lies within count. FindLastChar differs: its loop ends at the terminator, and a
// search for 0 gives null.
template <class C>
const C* FindChar(const C* str, C ch, unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
        if (str[i] == ch)
            return str + i;
        if (!str[i])
            break;
    }
    return nullptr;
}

template <class C>
const C* FindLastChar(const C* str, C ch) {
    const C* found = nullptr;
    for (; *str; ++str) {
        if (*str == ch)
            found = str;
    }
    return found;
}

// An empty pattern matches at str. The comparison cannot run past the end of str, because its
// terminator differs from any pattern character that is still to be matched.
template <class C, bool fold>
const C* Find(const C* str, const C* pattern) {
    for (;; ++str) {
        unsigned i = 0;
        while (pattern[i] && (fold ? FoldLower(str[i]) == FoldLower(pattern[i]) : str[i] == pattern[i]))
            ++i;
        if (!pattern[i])
            return str;
        if (!*str)
            return nullptr;
    }
}

// The two reasons for leaving the loop need different endings. If the source ended, there is room
// and the terminator is written; if the room ran out, the last element is touched only when
// terminate is set. With chars = 3, "ABCDE" becomes "abCDE" in place, but "ab" in a separate dest.
template <class C, C (*change)(C)>
void ChangeCase(C* dest, const C* source, unsigned chars, bool terminate) {
    if (!chars)
        return;
    unsigned i = 0;
    for (; i + 1 < chars && source[i]; ++i)
        dest[i] = change(source[i]);
    if (terminate || i + 1 < chars)
        dest[i] = 0;
}

}  // namespace

void StrCopyPad(char* dest, const char* source, unsigned chars) { CopyPad(dest, source, chars); }
void StrCopyPad(wchar* dest, const wchar* source, unsigned chars) { CopyPad(dest, source, chars); }

void StrCatWideToAscii(char* dest, const wchar* source, unsigned chars) {
    unsigned length = 0;
    while (length < chars && dest[length])
        ++length;
    // If dest is already full, or has no terminator within chars, it is left exactly as it was;
    // CatCount would write a terminator into the last element instead.
    if (length + 1 < chars)
        StrWideToAscii(dest + length, source, chars - length);
}

char* StrDup(const char* str) { return Dup(str); }
wchar* StrDup(const wchar* str) { return Dup(str); }

bool StrIsTerminated(const char* str, unsigned count) { return IsTerminated(str, count); }
bool StrIsTerminated(const wchar* str, unsigned count) { return IsTerminated(str, count); }

const char* StrFindChar(const char* str, char ch, unsigned count) { return FindChar(str, ch, count); }
const wchar* StrFindChar(const wchar* str, wchar ch, unsigned count) { return FindChar(str, ch, count); }
const char* StrFindLastChar(const char* str, char ch) { return FindLastChar(str, ch); }
const wchar* StrFindLastChar(const wchar* str, wchar ch) { return FindLastChar(str, ch); }
const char* StrFind(const char* str, const char* pattern) { return Find<char, false>(str, pattern); }
const wchar* StrFind(const wchar* str, const wchar* pattern) { return Find<wchar, false>(str, pattern); }
const char* StrFindI(const char* str, const char* pattern) { return Find<char, true>(str, pattern); }
const wchar* StrFindI(const wchar* str, const wchar* pattern) { return Find<wchar, true>(str, pattern); }

char StrCharToLower(char ch) { return FoldLower(ch); }
wchar StrCharToLower(wchar ch) { return FoldLower(ch); }
char StrCharToUpper(char ch) { return FoldUpper(ch); }
wchar StrCharToUpper(wchar ch) { return FoldUpper(ch); }

// In place, the terminator stays where it is; a text longer than chars - 1 is changed
// only in its first chars - 1 characters and is not cut.
void StrLower(char* str, unsigned chars) { ChangeCase<char, FoldLower<char>>(str, str, chars, false); }
void StrLower(wchar* str, unsigned chars) { ChangeCase<wchar, FoldLower<wchar>>(str, str, chars, false); }
void StrLower(char* dest, const char* source, unsigned chars) { ChangeCase<char, FoldLower<char>>(dest, source, chars, true); }
void StrLower(wchar* dest, const wchar* source, unsigned chars) { ChangeCase<wchar, FoldLower<wchar>>(dest, source, chars, true); }
void StrUpper(char* str, unsigned chars) { ChangeCase<char, FoldUpper<char>>(str, str, chars, false); }
void StrUpper(wchar* str, unsigned chars) { ChangeCase<wchar, FoldUpper<wchar>>(str, str, chars, false); }
void StrUpper(char* dest, const char* source, unsigned chars) { ChangeCase<char, FoldUpper<char>>(dest, source, chars, true); }
void StrUpper(wchar* dest, const wchar* source, unsigned chars) { ChangeCase<wchar, FoldUpper<wchar>>(dest, source, chars, true); }

// ---- Tokens --------------------------------------------------------------------------

namespace {

template <class C>
bool IsDelimiter(C ch, const C* delimiters) {
    for (; *delimiters; ++delimiters) {
        if (*delimiters == ch)
            return true;
    }
    return false;
}

// Splits the next token, handing each character to put; returns whether a token exists.
template <class C, class Put>
bool Token(const C** cursor, const C* delimiters, Put put) {
    const C* p = *cursor;
    // The quote has a special meaning only when it is listed among the delimiters. It then opens a
    // token that other delimiters do not end: with space and quote as delimiters, the text a "b c"
    // d yields a, then b c, then d. An unclosed quote runs to the end of the text.
    bool quoted = false;
    while (*p && IsDelimiter(*p, delimiters)) {
        if (*p++ == '"') {
            quoted = true;
            break;
        }
    }
    bool any = false;
    for (; *p; ++p) {
        if ((!quoted || *p == '"') && IsDelimiter(*p, delimiters))
            break;
        put(*p);
        any = true;
    }
    // The closing quote is consumed, as it would otherwise open a new token on the next call. Any
    // other ending delimiter stays at the cursor and is skipped by that call.
    if (quoted && *p == '"')
        ++p;
    *cursor = p;
    // An empty pair of quotes counts as a token, which lets a caller tell an empty argument from
    // the end of the text.
    return any || quoted;
}

// A token too long for dest is cut, but the cursor still moves past all of it, so the next call
// does not return the remainder. With chars = 0 the token is skipped and its existence still
// reported.
template <class C>
bool TokenInto(const C** cursor, C* dest, unsigned chars, const C* delimiters) {
    unsigned offset = 0;
    bool result = Token(cursor, delimiters, [&](C ch) {
        if (offset + 1 < chars)
            dest[offset++] = ch;
    });
    if (chars && ASSERT(offset < chars))
        dest[offset] = 0;
    return result;
}

// The array has to come in empty, since characters are appended to what it holds. The terminator
// is added even when there is no token, so Count() ends up as the token's length plus one.
template <class C>
bool TokenArray(const C** cursor, TFArray<C, CArrayGrowLocal>* destArray, const C* delimiters) {
    ASSERT(!destArray->Count());
    bool result = Token(cursor, delimiters, [&](C ch) { destArray->Add(ch); });
    destArray->Add(0);
    return result;
}

}  // namespace

bool StrToken(const char** cursor, char* dest, unsigned chars, const char* delimiters) {
    return TokenInto(cursor, dest, chars, delimiters);
}
bool StrToken(const wchar** cursor, wchar* dest, unsigned chars, const wchar* delimiters) {
    return TokenInto(cursor, dest, chars, delimiters);
}
bool StrToken(const char** cursor, TFArray<char, CArrayGrowLocal>* destArray, const char* delimiters) {
    return TokenArray(cursor, destArray, delimiters);
}
bool StrToken(const wchar** cursor, TFArray<wchar, CArrayGrowLocal>* destArray, const wchar* delimiters) {
    return TokenArray(cursor, destArray, delimiters);
}

// The terminator is not in the set, so the loop stops at the end of the text.
void CmdSkipWhitespace(const wchar** cursor) {
    const wchar* p = *cursor;
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == 0x1A)
        ++p;
    *cursor = p;
}

// ---- Numbers -------------------------------------------------------------------------

namespace {

// Runs a narrow parser over wide text: the leading 7-bit run is copied (no number goes
// past a character of 0x80 or above) and the end pointer mapped back.
template <class R, class Parse>
R ParseWide(const wchar* text, const wchar** end, Parse parse) {
    unsigned length = 0;
    while (text[length] && text[length] < 0x80)
        ++length;
    char local[128];
    // A run of up to 127 characters fits the local buffer with its terminator; a longer one goes
    // to the heap and is freed below.
    char* narrow = length < sizeof(local) ? local : static_cast<char*>(MEM_ALLOC(length + 1));
    for (unsigned i = 0; i < length; ++i)
        narrow[i] = static_cast<char>(text[i]);
    narrow[length] = 0;
    const char* narrowEnd = narrow;
    R result = parse(narrow, &narrowEnd);
    // Each wide character became one narrow one, so the offset is the same in both texts. It has
    // to be worked out while the narrow buffer still exists.
    if (end)
        *end = text + (narrowEnd - narrow);
    if (narrow != local)
        MemFree(narrow);
    return result;
}

// Where no number can be read, strtod gives 0 and sets the end to the start of text, which is how
// a caller tells that from a real 0. The decimal point it accepts follows the C locale in force.
double ToDouble(const char* text, const char** end) {
    char* stop;
    double result = strtod(text, &stop);
    if (end)
        *end = stop;
    return result;
}

// Parsing in 64 bits and then clamping makes large values saturate rather than wrap: "4294967295"
// gives INT_MAX. Input beyond 64 bits is already saturated by strtoll and lands on the same
// limits.
int ToInt(const char* text, const char** end, int base) {
    char* stop;
    long long value = strtoll(text, &stop, base);
    if (end)
        *end = stop;
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

unsigned ToUnsigned(const char* text, const char** end, int base) {
    // strtoull accepts a minus sign and returns the negated value in 64 bits without reporting it,
    // so the sign is looked up here, after the same white space that strtoull skips in the C
    // locale.
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    bool negative = *p == '-';
    char* stop;
    // strtoull sets errno only on failure, so an old ERANGE would be mistaken for an overflow. The
    // flag is needed because an overflow returns the largest 64-bit value, which after a minus
    // sign would pass for a magnitude of 1.
    errno = 0;
    unsigned long long value = strtoull(text, &stop, base);
    bool overflow = errno == ERANGE;
    if (end)
        *end = stop;
    // The range check is on the magnitude, so small negative numbers wrap to 32 bits: "-1" gives
    // 0xFFFFFFFF and "-5" gives 4294967291. "-4294967296" has a magnitude above UINT_MAX and gives
    // UINT_MAX.
    unsigned long long magnitude = negative ? 0 - value : value;
    if (overflow || magnitude > UINT_MAX)
        return UINT_MAX;
    return static_cast<unsigned>(value);
}

}  // namespace

float StrToFloat(const char* text, const char** end) { return static_cast<float>(ToDouble(text, end)); }
float StrToFloat(const wchar* text, const wchar** end) { return static_cast<float>(StrToDouble(text, end)); }
double StrToDouble(const char* text, const char** end) { return ToDouble(text, end); }
double StrToDouble(const wchar* text, const wchar** end) { return ParseWide<double>(text, end, ToDouble); }
int StrToInt(const char* text, const char** end, int base) { return ToInt(text, end, base); }
int StrToInt(const wchar* text, const wchar** end, int base) {
    return ParseWide<int>(text, end, [base](const char* t, const char** e) { return ToInt(t, e, base); });
}
unsigned StrToUnsigned(const char* text, const char** end, int base) { return ToUnsigned(text, end, base); }
unsigned StrToUnsigned(const wchar* text, const wchar** end, int base) {
    return ParseWide<unsigned>(text, end, [base](const char* t, const char** e) { return ToUnsigned(t, e, base); });
}

// ---- Hexadecimal -------------------------------------------------------------------------

namespace {

template <class C>
int HexValue(C ch) {
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F')
        return ch - 'A' + 10;
    return -1;
}

// Checks the whole field first, so that a failure changes neither dest nor the cursor.
template <class C>
bool HexToBytes(const C** cursor, unsigned bytes, u8* dest, const C* skip) {
    // bytes is the exact number wanted, two digits each, with an optional 0x in front. Characters
    // in skip may stand between digits, even inside a byte; a null skip allows none. "0x1F 2A"
    // with bytes = 2 and a space in skip gives 1F and 2A, and the cursor stops right after the
    // last digit.
    const C* p = *cursor;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X'))
        p += 2;
    const C* start = p;
    for (unsigned digits = 0; digits < 2 * bytes; ++p) {
        if (HexValue(*p) >= 0)
            ++digits;
        else if (!*p || !skip || !IsDelimiter(*p, skip))
            return false;
    }
    *cursor = p;
    unsigned digit = 0;
    for (p = start; digit < 2 * bytes; ++p) {
        // The first pass let through only digits and skip characters, so a negative value here is
        // a separator.
        int value = HexValue(*p);
        if (value < 0)
            continue;
        // The high digit comes first and assigns the whole byte, clearing what dest held; the low
        // digit is then merged in.
        if (digit & 1)
            dest[digit / 2] = static_cast<u8>(dest[digit / 2] | value);
        else
            dest[digit / 2] = static_cast<u8>(value << 4);
        ++digit;
    }
    return true;
}

}  // namespace

// Only the low four bits of value count, so the index cannot leave the string.
char StrHexDigit(unsigned value) { return "0123456789ABCDEF"[value & 15]; }
// A character that is not a hex digit gives 0, the same as '0'; a caller that must tell them apart
// has to check first.
unsigned StrHexValue(char ch) { return HexValue(ch) < 0 ? 0 : HexValue(ch); }
unsigned StrHexValue(wchar ch) { return HexValue(ch) < 0 ? 0 : HexValue(ch); }
bool StrHexToBytes(const char** cursor, unsigned bytes, u8* dest, const char* skip) {
    return HexToBytes(cursor, bytes, dest, skip);
}
bool StrHexToBytes(const wchar** cursor, unsigned bytes, u8* dest, const wchar* skip) {
    return HexToBytes(cursor, bytes, dest, skip);
}

// ---- Stored-text UTF-8 -------------------------------------------------------------------

unsigned StrWideToUtf8(char* dest, const wchar* source, unsigned chars) {
    if (!chars)
        return 0;
    unsigned length = 0;
    for (; *source; ++source) {
        // Surrogates are not joined: each half becomes three bytes of its own, D83D giving ED A0
        // BD, and StrUtf8ToWide turns them back into the same units. A strict UTF-8 decoder such
        // as DecodeUtf8 refuses these bytes.
        unsigned u = *source;
        unsigned need = u < 0x80 ? 1 : u < 0x800 ? 2 : 3;
        if (length + need + 1 > chars)
            break;
        if (need == 1) {
            dest[length++] = static_cast<char>(u);
        } else if (need == 2) {
            dest[length++] = static_cast<char>(0xC0 | (u >> 6));
            dest[length++] = static_cast<char>(0x80 | (u & 0x3F));
        } else {
            dest[length++] = static_cast<char>(0xE0 | (u >> 12));
            dest[length++] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            dest[length++] = static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    dest[length] = 0;
    return length;
}

unsigned StrUtf8ToWide(wchar* dest, const char* source, unsigned chars) {
    if (!chars)
        return 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(source);
    unsigned length = 0;
    while (*p && length + 1 < chars) {
        unsigned c = *p++;
        unsigned follow;
        if ((c & 0xF0) == 0xE0) {
            follow = 2;
            c &= 0x0F;
        } else if ((c & 0xE0) == 0xC0) {
            follow = 1;
            c &= 0x1F;
        } else {
            // Stray continuation bytes and the lead bytes of four-byte sequences are dropped, so a
            // character stored in four bytes vanishes completely. The output of StrWideToUtf8
            // contains none of these.
            if (c < 0x80)
                dest[length++] = static_cast<wchar>(c);
            continue;
        }
        bool cut = false;
        for (; follow; --follow) {
            // A sequence cut off by the end of the text gives no unit. p is left on the
            // terminator, so the outer loop ends as well.
            if (!*p) {
                cut = true;
                break;
            }
            unsigned b = *p++;
            if ((b & 0xC0) == 0x80)
                c = (c << 6) | (b & 0x3F);
        }
        if (!cut)
            dest[length++] = static_cast<wchar>(c);
    }
    dest[length] = 0;
    return length;
}

// Three bytes is the most StrWideToUtf8 writes for one unit, and one more is for the terminator,
// so a buffer of this size never cuts its output.
unsigned StrUtf8MaxBytes(const wchar* str) { return Len(str) * 3 + 1; }
