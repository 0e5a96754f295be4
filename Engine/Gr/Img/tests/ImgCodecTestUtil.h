// Helpers of the codec tests: little-endian byte builders, a decoded image that frees
// itself, a capture of the process log's Error lines, and python3-pil as an oracle.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Core/Platform/Common/Log.h"
#include "Engine/Gr/Img/ImgCodec.h"
#include "Engine/Gr/Img/ImgMem.h"

using Bytes = std::vector<u8>;

inline void Put8(Bytes& b, u32 v) { b.push_back(u8(v)); }
inline void Put16(Bytes& b, u32 v) {
    Put8(b, v);
    Put8(b, v >> 8);
}
inline void Put32(Bytes& b, u32 v) {
    Put16(b, v);
    Put16(b, v >> 16);
}
inline void Set32(Bytes& b, size_t at, u32 v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = u8(v >> (8 * i));
}
inline u32 Get32(const Bytes& b, size_t at) { return ImgCodecGet32(b.data() + at); }
inline u32 Get32(const ImgFileData& b, size_t at) { return ImgCodecGet32(b.Ptr() + at); }
inline Bytes ToBytes(const ImgFileData& file) { return Bytes(file.Ptr(), file.Ptr() + file.Count()); }

// A writer's output array as the caller prepares it.
struct OutFile : ImgFileData {
    OutFile() { SetGrowStep(65536); }
};

// An image block of one format; level data filled by the test.
struct TestImage {
    int format;
    Coord2u dims;
    u32 levels;
    ImgBits bits = nullptr;
    u32* palette = nullptr;

    TestImage(int f, Coord2u d, u32 l = 1) : format(f), dims(d), levels(l) {
        bits = ImgMemAlloc(format, dims, levels, &palette);
    }
    ~TestImage() { ImgMemFree(bits); }
    TestImage(const TestImage&) = delete;
    u8* Level(u32 level = 0) const { return static_cast<u8*>(bits[level]); }
};

// The Error lines the process log receives during the object's life.
struct ErrorLog {
    ErrorLog() {
        s_lines.clear();
        LogAddCallback(Capture);
    }
    ~ErrorLog() { LogRemoveCallback(Capture); }
    static void Capture(int severity, const wchar* text) {
        if (severity != LOG_TYPE_ERROR)
            return;
        std::string line;
        for (; *text; ++text)
            line += char(*text);
        s_lines.push_back(line);
    }
    const std::vector<std::string>& Lines() const { return s_lines; }
    static inline std::vector<std::string> s_lines;
};

// What python3-pil sees in a file: "<width> <height>" and then each pixel as RGBA, or
// the error text.
struct PilImage {
    u32 width = 0, height = 0;
    std::vector<u8> rgba;
    std::string error;
};

inline PilImage PilRead(const Bytes& file) {
    PilImage result;
    char path[] = "/tmp/corvane-pil-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) {
        result.error = "mkstemp failed";
        return result;
    }
    FILE* f = fdopen(fd, "wb");
    fwrite(file.data(), 1, file.size(), f);
    fclose(f);
    std::string cmd = std::string("/usr/bin/python3 -c \"") +
                      "import sys\n"
                      "from PIL import Image\n"
                      "im=Image.open(sys.argv[1]).convert('RGBA')\n"
                      "sys.stdout.write('%d %d\\n' % im.size)\n"
                      "sys.stdout.write(im.tobytes().hex())\n"
                      "\" " + path + " 2>&1";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        while (size_t n = fread(buf, 1, sizeof(buf), p))
            out.append(buf, n);
        pclose(p);
    }
    remove(path);
    unsigned w = 0, h = 0;
    size_t eol = out.find('\n');
    if (sscanf(out.c_str(), "%u %u", &w, &h) != 2 || eol == std::string::npos ||
        out.size() - eol - 1 != size_t(w) * h * 8) {
        result.error = out;
        return result;
    }
    result.width = w;
    result.height = h;
    for (size_t i = eol + 1; i + 1 < out.size(); i += 2)
        result.rgba.push_back(u8(std::stoul(out.substr(i, 2), nullptr, 16)));
    return result;
}

// Compares PIL's pixels with expected ARGB 8888 values, each channel within tolerance.
inline void ExpectPilPixels(const Bytes& file, u32 width, u32 height, const std::vector<u32>& argb,
                            int tolerance = 0) {
    PilImage pil = PilRead(file);
    ASSERT_EQ(pil.error, "");
    ASSERT_EQ(pil.width, width);
    ASSERT_EQ(pil.height, height);
    for (size_t i = 0; i < argb.size(); ++i) {
        u32 c = argb[i];
        int want[4] = {int((c >> 16) & 255), int((c >> 8) & 255), int(c & 255), int(c >> 24)};
        for (int k = 0; k < 4; ++k)
            ASSERT_NEAR(pil.rgba[i * 4 + k], want[k], tolerance) << "pixel " << i << " channel " << k;
    }
}
