// The log hands its lines to callbacks as UTF-16: the tests compare them with Wide("...").
#pragma once

#include <cstring>
#include <string>

inline std::u16string Wide(const char* text) { return std::u16string(text, text + strlen(text)); }
