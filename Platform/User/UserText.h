// UTF-16 <-> UTF-8 for the window-system layer (which sits below the engine's string library).
#pragma once

#include <string>

namespace Platform {

// Converts a zero-terminated UTF-16 string (null gives ""); unpaired surrogates become U+FFFD.
std::string UserTextToUtf8(const char16_t* text);
// Appends one code point as UTF-8.
void UserTextAppendUtf8(std::string& out, char32_t code);
// Converts n bytes of UTF-8; malformed sequences become U+FFFD, one per byte that starts no
// valid sequence.
std::u16string UserTextFromUtf8(const unsigned char* s, size_t n);
// The same, to code points.
std::u32string UserTextUtf8To32(const unsigned char* s, size_t n);

}  // namespace Platform
