// Helpers of the JPEG tests: cjpeg and djpeg (libjpeg-turbo-progs) run in a scratch
// directory, a smooth test picture, PSNR, and the decode of a file into a fresh level.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Engine/Gr/Img/ImgFmt.h"
#include "Engine/Gr/Img/ImgJpeg.h"
#include "Engine/Gr/Img/tests/ImgCodecTestUtil.h"

// A scratch directory removed with the object.
struct JpegScratch {
    std::string dir;
    JpegScratch() {
        char path[] = "/tmp/corvane-jpeg-XXXXXX";
        dir = mkdtemp(path) ? path : "/tmp";
    }
    ~JpegScratch() { (void)!system(("rm -rf " + dir).c_str()); }
    std::string Path(const std::string& name) const { return dir + "/" + name; }
};

inline void JpegWriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}
inline Bytes JpegReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A smooth picture with some detail, as packed R, G, B (or grey) bytes.
inline std::vector<u8> JpegTestPicture(int w, int h, int channels) {
    std::vector<u8> out;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c) {
                double v = 128 + 80 * std::sin(x * (0.05 + 0.02 * c) + y * 0.03) + 30 * std::cos(y * (0.07 - 0.01 * c));
                out.push_back(u8(std::lround(v)));
            }
    return out;
}

// A PNM file (P6 with three channels, else P5) of packed samples.
inline Bytes JpegPnm(int w, int h, int channels, const std::vector<u8>& samples) {
    std::string head = (channels == 3 ? "P6\n" : "P5\n") + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    Bytes out(head.begin(), head.end());
    out.insert(out.end(), samples.begin(), samples.end());
    return out;
}

// The samples of a binary PNM file (header without comments).
inline std::vector<u8> JpegPnmSamples(const Bytes& pnm) {
    size_t at = 0;
    for (int fields = 0; fields < 4 && at < pnm.size(); ++fields) {
        while (at < pnm.size() && isspace(pnm[at]))
            ++at;
        while (at < pnm.size() && !isspace(pnm[at]))
            ++at;
    }
    return std::vector<u8>(pnm.begin() + std::min(at + 1, pnm.size()), pnm.end());
}

// Runs cjpeg on the samples (by default the test picture) with the given options; the
// file bytes (empty on failure).
inline Bytes JpegCjpeg(const JpegScratch& dir, int w, int h, int channels, const std::string& options,
                       const std::vector<u8>& samples) {
    JpegWriteFile(dir.Path("in.pnm"), JpegPnm(w, h, channels, samples));
    std::string cmd = "cjpeg " + options + " -outfile " + dir.Path("out.jpg") + " " + dir.Path("in.pnm");
    if (system(cmd.c_str()) != 0)
        return {};
    return JpegReadFile(dir.Path("out.jpg"));
}
inline Bytes JpegCjpeg(const JpegScratch& dir, int w, int h, int channels, const std::string& options) {
    return JpegCjpeg(dir, w, h, channels, options, JpegTestPicture(w, h, channels));
}

// djpeg's integer-transform decode of a file, as packed samples.
inline std::vector<u8> JpegDjpeg(const JpegScratch& dir, const Bytes& file) {
    JpegWriteFile(dir.Path("ref.jpg"), file);
    std::string cmd = "djpeg -dct int -outfile " + dir.Path("ref.pnm") + " " + dir.Path("ref.jpg");
    if (system(cmd.c_str()) != 0)
        return {};
    return JpegPnmSamples(JpegReadFile(dir.Path("ref.pnm")));
}

// Our decode of a file: identify, allocate, decode; the level as packed R, G, B (three
// components) or grey samples. Empty when any step refuses.
inline std::vector<u8> JpegDecodeSamples(const Bytes& file, int* formatOut = nullptr) {
    int format = 0;
    Coord2u dims = {0, 0};
    u32 levels = 0;
    if (!ImgJpegIdentify(file.data(), u32(file.size()), &format, &dims, &levels))
        return {};
    TestImage image(format, dims, levels);
    if (!ImgJpegDecode(file.data(), u32(file.size()), format, dims, levels, image.bits, image.palette))
        return {};
    if (formatOut)
        *formatOut = format;
    std::vector<u8> out;
    const u8* p = image.Level();
    for (u32 i = 0; i < dims.x * dims.y; ++i) {
        if (format == GR_FORMAT_L_8) {
            out.push_back(p[i]);
        } else {
            out.push_back(p[i * 4 + 2]);
            out.push_back(p[i * 4 + 1]);
            out.push_back(p[i * 4]);
        }
    }
    return out;
}

inline double JpegPsnr(const std::vector<u8>& a, const std::vector<u8>& b) {
    if (a.size() != b.size() || a.empty())
        return 0;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i)
        sum += double(a[i] - b[i]) * (a[i] - b[i]);
    return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * a.size() / sum);
}

inline int JpegMaxDiff(const std::vector<u8>& a, const std::vector<u8>& b) {
    if (a.size() != b.size() || a.empty())
        return 256;
    int most = 0;
    for (size_t i = 0; i < a.size(); ++i)
        most = std::max(most, std::abs(a[i] - b[i]));
    return most;
}
