// Byte images of driver commands and the capture of Error lines, for the driver tests.
#pragma once

#include <string>
#include <vector>

#include "Core/Basics/Types.h"
#include "Core/Platform/Common/Log.h"

using Bytes = std::vector<u8>;

// Little-endian words as bytes.
inline Bytes Words(std::initializer_list<u32> words) {
    Bytes out;
    for (u32 w : words)
        for (int i = 0; i < 4; ++i)
            out.push_back(u8(w >> (8 * i)));
    return out;
}

template <class T>
Bytes AsBytes(const T& record) {
    const u8* p = reinterpret_cast<const u8*>(&record);
    return Bytes(p, p + sizeof(T));
}

inline void Append(Bytes* buffer, const Bytes& more) { buffer->insert(buffer->end(), more.begin(), more.end()); }

// Collects the Error lines logged while it lives (the log calls back on the caller's
// thread).
class LogErrors {
public:
    LogErrors() {
        Lines().clear();
        LogAddCallback(Capture);
    }
    ~LogErrors() { LogRemoveCallback(Capture); }
    static std::vector<std::string>& Lines() {
        static std::vector<std::string> s_lines;
        return s_lines;
    }

private:
    static void Capture(int severity, const wchar* text) {
        if (severity == LOG_TYPE_ERROR)
            Lines().push_back(std::string(text, text + std::char_traits<char16_t>::length(text)));
    }
};
