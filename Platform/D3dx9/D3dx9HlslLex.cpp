// Lexing: the tokens of preprocessed HLSL text.
#include "Platform/D3dx9/D3dx9HlslCompiler.h"

namespace Platform::Hlsl {

// Cuts one token out of the HLSL text per call, starting at *pos. White space and both comment
// styles are skipped first, then the next character decides between identifier, number, string and
// punctuation. On return *pos stands just past the token, so repeated calls walk through the text.
// At the end of the text the token carries only its offset, and its kind keeps the default.
Token LexAt(std::string_view s, size_t* pos) {
    size_t i = *pos;
    while (i < s.size()) {
        if (isspace(uint8_t(s[i]))) {
            ++i;
        } else if (s.compare(i, 2, "//") == 0) {
            while (i < s.size() && s[i] != '\n')
                ++i;
        } else if (s.compare(i, 2, "/*") == 0) {
            size_t end = s.find("*/", i + 2);
            // A block comment that is not closed swallows the rest of the text.
            i = end == std::string_view::npos ? s.size() : end + 2;
        } else {
            break;
        }
    }
    Token t;
    t.offset = i;
    if (i >= s.size()) {
        *pos = i;
        return t;
    }
    char c = s[i];
    size_t start = i;
    if (isalpha(uint8_t(c)) || c == '_') {
        while (i < s.size() && (isalnum(uint8_t(s[i])) || s[i] == '_'))
            ++i;
        t.kind = T_IDENT;
    } else if (isdigit(uint8_t(c)) || (c == '.' && i + 1 < s.size() && isdigit(uint8_t(s[i + 1])))) {
        // The type suffix stays out of digits: 1.5e-3f collects 1.5e-3, where the minus is taken
        // because it follows the e. After 0x an F counts as a digit, so 0x1F gives 31.
        std::string digits;
        while (i < s.size() && (isdigit(uint8_t(s[i])) || s[i] == '.' || s[i] == 'x' || s[i] == 'X' ||
                                (isxdigit(uint8_t(s[i])) && digits.size() > 1 && (digits[1] == 'x' || digits[1] == 'X')) ||
                                ((s[i] == 'e' || s[i] == 'E')) ||
                                ((s[i] == '+' || s[i] == '-') && !digits.empty() && (digits.back() == 'e' || digits.back() == 'E'))))
            digits += s[i++];
        while (i < s.size() && (s[i] == 'f' || s[i] == 'F' || s[i] == 'h' || s[i] == 'H' || s[i] == 'u' || s[i] == 'U' || s[i] == 'l' || s[i] == 'L'))
            ++i;
        t.kind = T_NUMBER;
        t.number = strtod(digits.c_str(), nullptr);
    } else if (c == '"') {
        ++i;
        while (i < s.size() && s[i] != '"' && s[i] != '\n')
            ++i;
        if (i < s.size() && s[i] == '"')
            ++i;
        t.kind = T_STRING;
    } else {
        static const char* const s_two[] = {"==", "!=", "<=", ">=", "&&", "||", "+=", "-=", "*=", "/=", "++", "--"};
        t.kind = T_PUNCT;
        i += 1;
        for (const char* two : s_two) {
            if (s.compare(start, 2, two) == 0) {
                i = start + 2;
                break;
            }
        }
    }
    t.text = s.substr(start, i - start);
    *pos = i;
    return t;
}

}  // namespace Platform::Hlsl
