/*
 * Converts text between UTF-16 and UTF-8 by way of whole code points. Encoding joins surrogate
 * pairs and appends each code point as bytes; decoding turns the bytes into code points first,
 * then splits those above 0xFFFF into pairs. Malformed input becomes U+FFFD and the conversion
 * goes on.
 */
#include "Platform/User/UserText.h"

namespace Platform {

void UserTextAppendUtf8(std::string& out, char32_t c) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        c = 0xFFFD;
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

std::string UserTextToUtf8(const char16_t* text) {
    std::string out;
    if (!text)
        return out;
    for (; *text; ++text) {
        char32_t c = *text;
        // Reading text[1] stays inside the string: after the last unit it is the terminator, which
        // is no low surrogate.
        if (c >= 0xD800 && c <= 0xDBFF && text[1] >= 0xDC00 && text[1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[1] - 0xDC00);
            ++text;
        }
        UserTextAppendUtf8(out, c);
    }
    return out;
}

std::u32string UserTextUtf8To32(const unsigned char* s, size_t n) {
    std::u32string out;
    for (size_t i = 0; i < n;) {
        unsigned char b = s[i];
        int extra = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
        char32_t c = extra == 0 ? b : extra == 1 ? b & 0x1F : extra == 2 ? b & 0x0F : b & 0x07;
        bool ok = extra >= 0 && i + extra < n;
        for (int k = 1; ok && k <= extra; ++k) {
            ok = (s[i + k] & 0xC0) == 0x80;
            c = c << 6 | (s[i + k] & 0x3F);
        }
        static const char32_t least[4] = {0, 0x80, 0x800, 0x10000};
        // Rejects overlong forms, such as C0 80 for zero. ok is tested first because extra may be
        // -1 here, which must not index least.
        if (ok && (c < least[extra] || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)))
            ok = false;
        if (!ok) {
            out.push_back(U'\uFFFD');
            // Only one byte is skipped, so a character after a broken lead byte survives: E2 41
            // gives U+FFFD and then A.
            ++i;
            continue;
        }
        i += size_t(extra) + 1;
        out.push_back(c);
    }
    return out;
}

std::u16string UserTextFromUtf8(const unsigned char* s, size_t n) {
    std::u16string out;
    for (char32_t c : UserTextUtf8To32(s, n)) {
        if (c >= 0x10000) {
            // U+1F600 less 0x10000 is 0xF600: its upper ten bits, 0x3D, give D83D and its lower
            // ten, 0x200, give DE00.
            out.push_back(char16_t(0xD800 + ((c - 0x10000) >> 10)));
            out.push_back(char16_t(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            out.push_back(char16_t(c));
        }
    }
    return out;
}

}  // namespace Platform
