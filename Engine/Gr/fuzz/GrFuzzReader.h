// Reads a fuzz input in order; past its end every read yields zeros, so a target can
// take whatever fields it needs from any input.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

class GrFuzzReader {
public:
    GrFuzzReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    void Read(void* out, size_t bytes) {
        size_t have = m_at < m_size ? std::min(bytes, m_size - m_at) : 0;
        if (have)
            memcpy(out, m_data + m_at, have);
        if (bytes > have)
            memset(static_cast<uint8_t*>(out) + have, 0, bytes - have);
        m_at += bytes;
    }
    template <class T>
    T Get() {
        T value;
        Read(&value, sizeof(value));
        return value;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};
