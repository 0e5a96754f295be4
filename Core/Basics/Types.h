// Fixed-size integer names and the few helpers every file uses.
#pragma once

#include <cstddef>
#include <cstdint>

using u8 = uint8_t;
using u16 = uint16_t;
using u32 = uint32_t;
using u64 = uint64_t;
using i8 = int8_t;
using i16 = int16_t;
using i32 = int32_t;
using i64 = int64_t;
using unsigned_ptr = uintptr_t;

// Wide text is UTF-16 everywhere in the engine.
using wchar = char16_t;

// Path buffers hold at most this many characters, terminator included.
constexpr unsigned MAX_PATH_CHARS = 260;

template <class T, size_t N>
constexpr unsigned arrsize(const T (&)[N]) {
    return static_cast<unsigned>(N);
}
