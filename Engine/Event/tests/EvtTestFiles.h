// Temporary directories, file bytes and captured log lines for the event-log tests.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Core/Platform/Common/Log.h"

namespace EvtTest {

using Bytes = std::vector<unsigned char>;

class TempDir {
public:
    TempDir() {
        // mkdtemp writes the generated name over the X characters, so this must be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/evtrec-XXXXXX";
        EXPECT_NE(mkdtemp(pattern), nullptr);
        m_path = pattern;
    }
    ~TempDir() { std::filesystem::remove_all(m_path); }
    std::string Path(const char* name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Widens char by char without decoding, which is right for ASCII paths only.
inline std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// A file that can't be opened gives an empty result, the same as an empty file.
inline Bytes ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void WriteBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Writes the build id low byte first: 7 becomes 07 00 00 00.
inline Bytes LogHeader(unsigned buildId = 3361) {
    return {'r', 't', 'v', 'e', static_cast<unsigned char>(buildId), static_cast<unsigned char>(buildId >> 8),
            static_cast<unsigned char>(buildId >> 16), static_cast<unsigned char>(buildId >> 24)};
}

// Collects error lines of the process log, which arrive on the logging thread.
class LogCapture {
public:
    LogCapture() {
        // Cleared before the callback is added, so that this capture's own lines aren't lost.
        s_lines().clear();
        LogAddCallback(OnLog);
    }
    ~LogCapture() { LogRemoveCallback(OnLog); }
    // Waits up to 5 s for a line holding text.
    bool WaitFor(const std::string& text) {
        for (int i = 0; i < 500; ++i) {
            {
                // Held for the scan only and released before the sleep; otherwise OnLog would be
                // blocked for nearly the whole wait.
                std::lock_guard<std::mutex> lock(s_mutex());
                for (const std::string& line : s_lines())
                    if (line.find(text) != std::string::npos)
                        return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

private:
    // Static, with no object to refer to, so the lines live in storage shared by all captures. Two
    // captures alive at once would see each other's lines, and creating the second would empty the
    // first.
    static void OnLog(int severity, const char16_t* text) {
        if (severity != LOG_TYPE_ERROR)
            return;
        std::string line;
        // Keeps the low byte of each UTF-16 unit, so searches are reliable for ASCII text only.
        for (; *text; ++text)
            line += static_cast<char>(*text);
        std::lock_guard<std::mutex> lock(s_mutex());
        s_lines().push_back(line);
    }
    static std::mutex& s_mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string>& s_lines() {
        static std::vector<std::string> lines;
        return lines;
    }
};

}  // namespace EvtTest
