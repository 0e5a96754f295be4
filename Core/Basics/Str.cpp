#include "Core/Basics/Str.h"

#include "Core/Basics/Assert.h"

namespace {

template <class C>
unsigned Len(const C* str) {
    const C* p = str;
    while (*p)
        ++p;
    return static_cast<unsigned>(p - str);
}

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
    const unsigned char* q = p;
    for (unsigned i = 0; i < extra; ++i, ++q) {
        if ((*q & 0xC0) != 0x80)
            return 0xFFFD;
        cp = (cp << 6) | (*q & 0x3F);
    }
    static const u32 minimum[] = {0, 0x80, 0x800, 0x10000};
    if (cp < minimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000))
        return 0xFFFD;
    p = q;
    return cp;
}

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

}  // namespace

int StrCmp(const char* a, const char* b, unsigned count) { return Cmp<char, signed char>(a, b, count); }
int StrCmp(const wchar* a, const wchar* b, unsigned count) { return Cmp<wchar, u16>(a, b, count); }

u32 Utf16Next(const wchar*& p) {
    u32 cp = *p++;
    if (cp >= 0xD800 && cp < 0xDC00 && *p >= 0xDC00 && *p < 0xE000)
        return 0x10000 + ((cp - 0xD800) << 10) + (*p++ - 0xDC00);
    if (cp >= 0xD800 && cp < 0xE000)
        return 0xFFFD;
    return cp;
}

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

u32 Utf8Next(const char*& text) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    u32 cp = DecodeUtf8(p);
    text = reinterpret_cast<const char*>(p);
    return cp;
}

unsigned StrLen(const char* str) { return Len(str); }
unsigned StrLen(const wchar* str) { return Len(str); }
unsigned StrBytes(const char* str) { return Len(str) + 1; }
unsigned StrBytes(const wchar* str) { return (Len(str) + 1) * 2; }

void StrCopy(char* dest, const char* source, unsigned chars) { CopyCount(dest, source, chars); }
void StrCopy(wchar* dest, const wchar* source, unsigned chars) { CopyCount(dest, source, chars); }
unsigned StrCopyCount(char* dest, const char* source, unsigned chars) { return CopyCount(dest, source, chars); }
unsigned StrCopyCount(wchar* dest, const wchar* source, unsigned chars) { return CopyCount(dest, source, chars); }

void StrCat(char* dest, const char* source, unsigned chars) { CatCount(dest, source, chars); }
void StrCat(wchar* dest, const wchar* source, unsigned chars) { CatCount(dest, source, chars); }
unsigned StrCatCount(char* dest, const char* source, unsigned chars) { return CatCount(dest, source, chars); }
unsigned StrCatCount(wchar* dest, const wchar* source, unsigned chars) { return CatCount(dest, source, chars); }

unsigned StrWideToAscii(char* dest, const wchar* source, unsigned chars) {
    if (!chars)
        return 0;
    unsigned i = 0;
    for (; i + 1 < chars && source[i]; ++i)
        dest[i] = source[i] < 0x80 ? static_cast<char>(source[i]) : '?';
    dest[i] = 0;
    return i;
}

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

unsigned StrUtf16ToSystem(char* dest, const wchar* source, unsigned chars) {
    if (!chars)
        return 0;
    unsigned out = 0;
    for (const wchar* p = source; *p;) {
        char bytes[4];
        unsigned n = Utf8Encode(Utf16Next(p), bytes);
        if (out + n + 1 > chars)
            break;
        for (unsigned i = 0; i < n; ++i)
            dest[out++] = bytes[i];
    }
    dest[out] = 0;
    return out;
}

unsigned StrUtf16SystemBytes(const wchar* source) {
    unsigned bytes = 0;
    for (const wchar* p = source; *p;) {
        char buffer[4];
        bytes += Utf8Encode(Utf16Next(p), buffer);
    }
    return bytes;
}

unsigned StrSystemToUtf16(wchar* dest, const char* source, unsigned chars) {
    if (!chars)
        return 0;
    unsigned out = 0;
    for (const char* p = source; *p;) {
        u32 cp = Utf8Next(p);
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
