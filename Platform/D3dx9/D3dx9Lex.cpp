// The one lexer of the preprocessor, the effect parser and the HLSL compiler.
#include "Platform/D3dx9/D3dx9Lex.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

namespace Platform {

// Turns text into numbers and tokens for callers that keep their own position. D3dxLex skips space
// and comments, picks the token kind from the first character and moves the caller's position past
// the token, while D3dxScanNumber measures and converts numeric literals for it. D3dxScanPpNumber
// uses the same scan but also takes the identifier characters that follow. No state is kept
// between calls, and a token's text is a view, so the lexed text must outlive it.
D3dxNumber D3dxScanNumber(std::string_view s, size_t i) {
    D3dxNumber n;
    size_t j = i;
    // "0x" needs a hex digit after it; without one the number is the 0 alone, and the x
    // that follows is a name no grammar takes after a number, refused where it stands.
    if (s[i] == '0' && i + 2 < s.size() && (s[i + 1] == 'x' || s[i + 1] == 'X') && isxdigit(uint8_t(s[i + 2]))) {
        j += 2;
        while (j < s.size() && isxdigit(uint8_t(s[j])))
            ++j;
        // Digits past the sixteenth still count toward the length but are not converted, so the
        // value fits in 64 bits.
        n.integer = strtoull(std::string(s.substr(i + 2, std::min<size_t>(j - i - 2, 16))).c_str(), nullptr, 16);
        n.value = double(n.integer);
    } else {
        // One point at most: "0.25.5" is 0.25 then .5, which no grammar accepts.
        bool point = false;
        while (j < s.size() && (isdigit(uint8_t(s[j])) || (s[j] == '.' && !point))) {
            point = point || s[j] == '.';
            ++j;
        }
        if (j < s.size() && (s[j] == 'e' || s[j] == 'E')) {
            size_t k = j + 1;
            if (k < s.size() && (s[k] == '+' || s[k] == '-'))
                ++k;
            // j moves on only once a digit is found, so "1e+" keeps length 1.
            if (k < s.size() && isdigit(uint8_t(s[k]))) {
                j = k;
                while (j < s.size() && isdigit(uint8_t(s[j])))
                    ++j;
                n.isFloat = true;
            }
        }
        std::string digits(s.substr(i, j - i));
        n.isFloat = n.isFloat || digits.find('.') != std::string::npos;
        n.value = strtod(digits.c_str(), nullptr);
        n.integer = n.isFloat ? 0 : strtoull(digits.c_str(), nullptr, 10);
    }
    // strchr would also match its terminating NUL, so a NUL byte in the text is ruled out first.
    while (j < s.size() && s[j] && strchr("fFhHlLuU", s[j])) {
        n.isFloat = n.isFloat || s[j] == 'f' || s[j] == 'F' || s[j] == 'h' || s[j] == 'H';
        ++j;
    }
    n.length = j - i;
    return n;
}

// For "1e" the scan gives length 1 and the loop adds the e, so the result is 2.
size_t D3dxScanPpNumber(std::string_view s, size_t i) {
    size_t j = i + D3dxScanNumber(s, i).length;
    while (j < s.size() && D3dxIsIdentChar(s[j]))
        ++j;
    return j - i;
}

namespace {

size_t SkipSpaceAndComments(std::string_view s, size_t i) {
    while (i < s.size()) {
        if (isspace(uint8_t(s[i]))) {
            ++i;
        } else if (s.compare(i, 2, "//") == 0) {
            while (i < s.size() && s[i] != '\n')
                ++i;
        } else if (s.compare(i, 2, "/*") == 0) {
            size_t end = s.find("*/", i + 2);
            // An unclosed comment swallows the rest of the text.
            i = end == std::string_view::npos ? s.size() : end + 2;
        } else {
            break;
        }
    }
    return i;
}

}  // namespace

D3dxToken D3dxLex(std::string_view s, size_t* pos) {
    size_t i = SkipSpaceAndComments(s, *pos);
    D3dxToken t;
    t.offset = i;
    *pos = i;
    if (i >= s.size())
        return t;
    char c = s[i];
    size_t j = i + 1;
    if (D3dxIsIdentStart(c)) {
        while (j < s.size() && D3dxIsIdentChar(s[j]))
            ++j;
        t.kind = D3DX_TOKEN_IDENT;
    } else if (D3dxIsNumberStart(s, i)) {
        D3dxNumber n = D3dxScanNumber(s, i);
        j = i + n.length;
        t.kind = D3DX_TOKEN_NUMBER;
        t.number = n.value;
        t.isFloat = n.isFloat;
    } else if (c == '"') {
        t.kind = D3DX_TOKEN_STRING;
        // An escape is skipped as a pair, so \" does not close the string. A backslash before a
        // line break advances by one, so the loop stops at the break.
        while (j < s.size() && s[j] != '"' && s[j] != '\n')
            j += s[j] == '\\' && j + 1 < s.size() && s[j + 1] != '\n' ? 2 : 1;
        if (j >= s.size() || s[j] != '"') {
            t.kind = D3DX_TOKEN_PUNCT;
            j = i + 1;
        } else {
            ++j;
        }
    } else {
        t.kind = D3DX_TOKEN_PUNCT;
        static const char* const s_pairs[] = {"==", "!=", "<=", ">=", "&&", "||", "++", "--", "+=", "-=", "*=", "/=", "%=", "::"};
        // A pair wins over its first character: "<=" becomes one token, while "<" before a space
        // keeps j at i + 1.
        for (const char* pair : s_pairs) {
            if (s.compare(i, 2, pair) == 0)
                j = i + 2;
        }
    }
    t.text = s.substr(i, j - i);
    *pos = j;
    return t;
}

}  // namespace Platform
