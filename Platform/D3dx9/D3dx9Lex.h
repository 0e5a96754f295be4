#pragma once
// The one lexer of the D3DX stand-in's languages, read by the preprocessor, the effect parser
// and the HLSL compiler alike: one identifier rule, one number rule, one token. Positions are
// byte offsets into the text lexed; D3dxPos (D3dx9Internal.h) turns them into the file, line
// and column every message names.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace Platform {

// ---- Identifiers: a letter or _, then letters, digits and _ ----
inline bool D3dxIsIdentStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
inline bool D3dxIsIdentChar(char c) { return D3dxIsIdentStart(c) || (c >= '0' && c <= '9'); }

// ---- Numbers ----
// HLSL's literals: 1, 1., .5, 1e-3, 1.5f, 1h, 0x1F, 1u (suffixes f, h, u and l in any case).
// An exponent needs its digits: "1e" is 1 then the name e. A second point starts the next
// token: "3..5" is 3. then .5. Hex keeps its first 16 digits; "0x" without one is 0 then
// the name x.
struct D3dxNumber {
    size_t length = 0;     // characters, suffixes included
    double value = 0;
    uint64_t integer = 0;  // the value of an integer literal, exact
    bool isFloat = false;  // a point, an exponent, or an f or h suffix
};
inline bool D3dxIsNumberStart(std::string_view s, size_t i) {
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    return i < s.size() && (digit(s[i]) || (s[i] == '.' && i + 1 < s.size() && digit(s[i + 1])));
}
// The number at s[i], which D3dxIsNumberStart accepts.
D3dxNumber D3dxScanNumber(std::string_view s, size_t i);
// The preprocessor's number at s[i]: the number and the letters, digits and _ right after
// it, which are part of it, never a name to expand ("0xFG" with G defined stays "0xFG",
// for the lexer to refuse, rather than becoming another number).
size_t D3dxScanPpNumber(std::string_view s, size_t i);

// ---- Tokens ----
enum D3dxTokenKind : uint8_t { D3DX_TOKEN_END, D3DX_TOKEN_IDENT, D3DX_TOKEN_NUMBER, D3DX_TOKEN_STRING, D3DX_TOKEN_PUNCT };

struct D3dxToken {
    D3dxTokenKind kind = D3DX_TOKEN_END;
    std::string_view text;  // a string's with its quotes
    size_t offset = 0;      // of the first character; at the end, of the end of the text
    double number = 0;
    bool isFloat = false;
};

// The token at *pos, after white space and comments; moves *pos past it. A string runs to
// its closing quote on the same line, over \-escapes; one left open is the punctuation "\""
// (whoever expected a string reports it). Two-character operators are one token.
D3dxToken D3dxLex(std::string_view text, size_t* pos);

}  // namespace Platform
