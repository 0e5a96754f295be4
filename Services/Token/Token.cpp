/*
 * Packs short names into integers and turns them back into text. The 32-bit form is a base-23
 * number of lower-case letters added to TOKEN_BASE. The 64-bit form holds 5 bits per letter plus a
 * numeric suffix in the top four bits. Both put the first character in the lowest place, so
 * unpacking yields the text in order without reversing it.
 */
#include "Services/Token/Token.h"

#include "Core/Basics/Assert.h"

namespace {

constexpr unsigned RADIX = 23;
// Seven base-23 digits stay below 23^7 = 3404825447, which fits in 32 bits.
constexpr unsigned TOKEN_CHARS = 7;
// Twelve letters of 5 bits fill bits 0 to 59 and leave four for the suffix.
constexpr unsigned TOKEN64_LETTERS = 12;

// Digit -> letter. Tokens are stored, so this order must never change.
constexpr char TOKEN_LETTERS[RADIX + 1] = "zabcdefghiklmnoprstuvwy";

// Letter - 'a' -> digit; j, q and x share the digits of i, k and s.
constexpr u8 TOKEN_DIGITS[26] = {
    1,  2,  3,  4,  5,  6,  7,  8,  9,  9,  10, 11, 12,  // a-m (j = i)
    13, 14, 15, 10, 16, 17, 18, 19, 20, 21, 17, 22, 0,  // n-z (q = k, x = s)
};

template <class C>
u32 Pack32(const C* name) {
    u32 value = 0;
    u32 place = 1;
    // The limit counts characters read, so a skipped one, such as a capital or a digit, still uses
    // up one of the seven.
    for (unsigned i = 0; i < TOKEN_CHARS && name[i]; ++i) {
        C ch = name[i];
        if (ch >= 'a' && ch <= 'z') {
            // "ab" gives 1 + 2 * 23 = 47; TokenToString gets 'a' from 47 % 23 = 1 and 'b' from 47
            // / 23 = 2.
            value += TOKEN_DIGITS[ch - 'a'] * place;
            place *= RADIX;
        }
    }
    return TOKEN_BASE + value;
}

unsigned Letter64(unsigned ch) {
    if (ch >= 'a' && ch <= 'z')
        return ch - 'a' + 1;
    if (ch >= 'A' && ch <= 'Z')
        return ch - 'A' + 1;
    // 0 stands for anything that is not a letter, and Unpack64 shows it as a space.
    return 0;
}

template <class C>
u64 Pack64(const C* name) {
    unsigned length = 0;
    while (name[length])
        ++length;
    u64 suffix = 0;
    // Only two digits at the very end count as a suffix: "map12" packs as the letters "map" and
    // suffix 12. The suffix is kept modulo 16, so "20" is stored as 4.
    if (length >= 2 && TokenIsDigit(name[length - 2]) && TokenIsDigit(name[length - 1])) {
        suffix = ((name[length - 2] - '0') * 10 + (name[length - 1] - '0')) % 16;
        length -= 2;
    }
    u64 token = suffix << 60;
    for (unsigned i = 0; i < length && i < TOKEN64_LETTERS; ++i)
        token |= u64(Letter64(static_cast<unsigned>(name[i]))) << (5 * i);
    return token;
}

template <class C>
void Unpack64(u64 token, C* dst, unsigned destChars) {
    unsigned i = 0;
    u64 letters = token & 0x0FFFFFFFFFFFFFFFull;
    // Stops once the remaining bits are zero, so inner non-letters come back as spaces but
    // trailing ones do not appear.
    for (; letters && i + 1 < destChars; letters >>= 5) {
        unsigned letter = letters & 31;
        dst[i++] = static_cast<C>(letter ? 'a' + letter - 1 : ' ');
    }
    unsigned suffix = static_cast<unsigned>(token >> 60);
    // Written with two digits, so 7 becomes "07"; a suffix of 0 is the same as none.
    if (suffix && i + 1 < destChars) {
        dst[i++] = static_cast<C>('0' + suffix / 10);
        if (i + 1 < destChars)
            dst[i++] = static_cast<C>('0' + suffix % 10);
    }
    // Fails only for a destChars of 0, where there is no room for the terminator.
    if (ASSERT(i < destChars))
        dst[i] = 0;
}

}  // namespace

u32 TokenFromString(const char* name) { return Pack32(name); }
u32 TokenFromString(const wchar* name) { return Pack32(name); }

void TokenToString(u32 token, char* dst, unsigned dstChars) {
    if (!ASSERT(token))
        return;
    if (!dstChars)
        return;  // no room even for the terminator: write nothing rather than before dst
    u32 value = token - TOKEN_BASE;
    unsigned i = 0;
    for (; value && i + 1 < dstChars; value /= RADIX)
        dst[i++] = TOKEN_LETTERS[value % RADIX];
    dst[i] = 0;
}

u64 Token64FromString(const char* name) { return Pack64(name); }
u64 Token64FromString(const wchar* name) { return Pack64(name); }
void Token64ToString(u64 token, char* dst, unsigned dstChars) { Unpack64(token, dst, dstChars); }
void Token64ToString(u64 token, wchar* dst, unsigned dstChars) { Unpack64(token, dst, dstChars); }

bool TokenIsDigit(char ch) { return ch >= '0' && ch <= '9'; }
bool TokenIsDigit(wchar ch) { return ch >= '0' && ch <= '9'; }
