// Recording: the 32-to-24-bit packing of one 1920 x 1080 frame against a plain byte loop
// and against libswscale's BGRA -> BGR24 conversion, writing 300 frames of 1280 x 720
// into an AVI file against ffmpeg muxing the same frames into a rawvideo AVI, and
// recording 300 such frames with MJPEG against ffmpeg encoding them at the same quantiser.

#include <benchmark/benchmark.h>
#include <unistd.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchRatio.h"
#include "Gfx/Video/AviWriter.h"
#include "Gfx/Video/PackPixels.h"

namespace {

// Times three stages of recording: packing pixels in memory, writing uncompressed frames and
// encoding compressed ones. The packing loops all start from the same generated bytes, so only the
// conversion differs. In the file loops CAviWriter takes its frame from memory, while ffmpeg runs
// as a child process and reads a raw file holding the same picture 300 times. Those raw files are
// made on first use, their paths are kept in two globals, and main deletes them once the
// benchmarks are done.
constexpr int PACK_WIDTH = 1920, PACK_HEIGHT = 1080;
constexpr int WRITE_WIDTH = 1280, WRITE_HEIGHT = 720, WRITE_FRAMES = 300;

std::vector<u8> Pixels(size_t bytes) {
    std::vector<u8> p(bytes);
    // Multiplies before shifting and keeps bits 24 to 31, which gives scattered but repeatable
    // bytes: index 0 gives 0, index 1 gives 158 and index 2 gives 60.
    for (size_t i = 0; i < bytes; ++i)
        p[i] = u8(i * 2654435761u >> 24);
    return p;
}

void BM_PackPixels(benchmark::State& state) {
    const std::vector<u8> source = Pixels(size_t(PACK_WIDTH) * PACK_HEIGHT * 4);
    std::vector<u8> dest(size_t(PACK_WIDTH) * PACK_HEIGHT * 3);
    for (auto _ : state) {
        PackPixels32To24(dest.data(), source.data(), PACK_WIDTH * PACK_HEIGHT);
        benchmark::DoNotOptimize(dest.data());
    }
}

void BM_PlainLoop(benchmark::State& state) {
    const std::vector<u8> source = Pixels(size_t(PACK_WIDTH) * PACK_HEIGHT * 4);
    std::vector<u8> dest(size_t(PACK_WIDTH) * PACK_HEIGHT * 3);
    for (auto _ : state) {
        const u8* s = source.data();
        u8* d = dest.data();
        // Copies three bytes and steps over the fourth, keeping their order, which is the same
        // result as BGRA to BGR24.
        for (int i = 0; i < PACK_WIDTH * PACK_HEIGHT; ++i, s += 4, d += 3) {
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
        }
        benchmark::DoNotOptimize(dest.data());
    }
}

void BM_Swscale(benchmark::State& state) {
    const std::vector<u8> source = Pixels(size_t(PACK_WIDTH) * PACK_HEIGHT * 4);
    std::vector<u8> dest(size_t(PACK_WIDTH) * PACK_HEIGHT * 3);
    // Input and output sizes are equal, so nothing is scaled and only the pixel format changes.
    // The context is made outside the loop to keep its set-up out of the timing.
    SwsContext* context = sws_getContext(PACK_WIDTH, PACK_HEIGHT, AV_PIX_FMT_BGRA, PACK_WIDTH, PACK_HEIGHT,
                                         AV_PIX_FMT_BGR24, SWS_POINT, nullptr, nullptr, nullptr);
    const u8* const in[1] = {source.data()};
    u8* const out[1] = {dest.data()};
    // Strides are in bytes with no padding: 7680 for a source row and 5760 for a packed one.
    const int inStride[1] = {PACK_WIDTH * 4}, outStride[1] = {PACK_WIDTH * 3};
    for (auto _ : state) {
        sws_scale(context, in, inStride, 0, PACK_HEIGHT, out, outStride);
        benchmark::DoNotOptimize(dest.data());
    }
    sws_freeContext(context);
}

// The process id keeps the files of two simultaneous runs apart; name is appended as it is, so it
// brings its own separator and extension.
std::string TempPath(const char* name) { return "/tmp/corvane-videobench-" + std::to_string(getpid()) + name; }

std::string s_rawPath;  // made by the first ffmpeg run

// A file of WRITE_FRAMES copies of frame; its path.
std::string WriteFrames(const char* name, const std::vector<u8>& frame) {
    const std::string path = TempPath(name);
    FILE* file = fopen(path.c_str(), "wb");
    // If the file cannot be opened, nothing is written and the path is still returned; the failure
    // then shows up when ffmpeg cannot read it. A full file is 300 times 2,764,800 bytes.
    for (int i = 0; i < WRITE_FRAMES && file; ++i)
        fwrite(frame.data(), 1, frame.size(), file);
    if (file)
        fclose(file);
    return path;
}

// The frames ffmpeg reads: one 24-bit picture, top row first, repeated.
const std::string& RawFrames() {
    if (s_rawPath.empty())
        s_rawPath = WriteFrames(".raw", Pixels(size_t(WRITE_WIDTH) * WRITE_HEIGHT * 3));
    return s_rawPath;
}

void BM_AviWriter(benchmark::State& state) {
    const std::vector<u8> image = Pixels(size_t(WRITE_WIDTH) * WRITE_HEIGHT * 3);
    const std::string name = TempPath(".avi");
    for (auto _ : state) {
        // A new writer per iteration, closed inside the loop, so that opening and finishing the
        // file are part of the measured time.
        CAviWriter writer;
        writer.Begin(name.c_str(), 30, AVI_WRITER_UNCOMPRESSED, 100, WRITE_WIDTH, WRITE_HEIGHT);
        for (int i = 0; i < WRITE_FRAMES; ++i)
            writer.WriteImage24(image.data(), WRITE_WIDTH * 3, WRITE_WIDTH, WRITE_HEIGHT);
        writer.Close();
    }
    // The file deleted has .01 before its extension, unlike the name given to Begin; the two have
    // to stay in step, or the large output is left in /tmp.
    std::remove(TempPath(".01.avi").c_str());
}

void BM_FfmpegMux(benchmark::State& state) {
    // Building the command calls RawFrames, so the raw input is written before the timed loop
    // begins. The -y option lets each iteration overwrite the output of the last one without a
    // prompt.
    const std::string command = "ffmpeg -v error -y -f rawvideo -pix_fmt bgr24 -s " + std::to_string(WRITE_WIDTH) + "x" +
                                std::to_string(WRITE_HEIGHT) + " -r 30 -i " + RawFrames() + " -c:v rawvideo " +
                                TempPath("-ffmpeg.avi");
    for (auto _ : state)
        if (system(command.c_str()) != 0)
            state.SkipWithError("ffmpeg failed");
    std::remove(TempPath("-ffmpeg.avi").c_str());
}

// A picture JPEG meets in demos: smooth ramps with a little noise.
std::vector<u8> Picture() {
    std::vector<u8> p(size_t(WRITE_WIDTH) * WRITE_HEIGHT * 3);
    const std::vector<u8> noise = Pixels(p.size());
    for (int y = 0; y < WRITE_HEIGHT; ++y)
        for (int x = 0; x < WRITE_WIDTH; ++x)
            for (int c = 0; c < 3; ++c) {
                const size_t i = (size_t(y) * WRITE_WIDTH + x) * 3 + c;
                // Each colour byte climbs at its own rate along x and wraps at 256, with noise of
                // 0 to 7 on top. At x 600, y 300 and c 2 the sum is 300 + 100 plus noise, so 400
                // to 407, stored as 144 to 151.
                p[i] = u8((x * (c + 1) / 6 + y / 3 + (noise[i] & 7)) & 255);
            }
    return p;
}

// Kept apart from s_rawPath because the contents differ: this file holds the smooth picture, the
// other one scattered bytes.
std::string s_picturePath;

// The frames ffmpeg encodes: Picture, repeated.
const std::string& PictureFrames() {
    if (s_picturePath.empty())
        s_picturePath = WriteFrames("-picture.raw", Picture());
    return s_picturePath;
}

// Quality 100 records at quantiser 2, as ffmpeg's -q:v 2.
void BM_AviWriterMjpeg(benchmark::State& state) {
    const std::vector<u8> image = Picture();
    const std::string name = TempPath("-mjpeg.avi");
    for (auto _ : state) {
        CAviWriter writer;
        if (!writer.Begin(name.c_str(), 30, Platform::AviFourcc("MJPG"), 100, WRITE_WIDTH, WRITE_HEIGHT))
            state.SkipWithError("no MJPEG encoder");
        for (int i = 0; i < WRITE_FRAMES; ++i)
            writer.WriteImage24(image.data(), WRITE_WIDTH * 3, WRITE_WIDTH, WRITE_HEIGHT);
        writer.Close();
    }
    std::remove(TempPath("-mjpeg.01.avi").c_str());
}

void BM_FfmpegMjpeg(benchmark::State& state) {
    // PictureFrames runs here, ahead of the timing. The input is the picture that
    // BM_AviWriterMjpeg records, so both encoders face the same content.
    const std::string command = "ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt bgr24 -s " +
                                std::to_string(WRITE_WIDTH) + "x" + std::to_string(WRITE_HEIGHT) + " -r 30 -i " +
                                PictureFrames() + " -c:v mjpeg -q:v 2 " + TempPath("-ffmpeg-mjpeg.avi");
    for (auto _ : state)
        if (system(command.c_str()) != 0)
            state.SkipWithError("ffmpeg failed");
    std::remove(TempPath("-ffmpeg-mjpeg.avi").c_str());
}

}  // namespace

BENCHMARK(BM_PackPixels);
BENCHMARK(BM_PlainLoop);
BENCHMARK(BM_Swscale);
// Whole files of 830 MB: wall time, a few runs.
BENCHMARK(BM_AviWriter)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
// ffmpeg works in a child process whose CPU time is not counted in this one, so only wall time
// compares the two fairly.
BENCHMARK(BM_FfmpegMux)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
// Whole recordings: wall time, the median of five runs each.
BENCHMARK(BM_AviWriterMjpeg)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);
// The iteration count, the repeat count and the real-time setting all become part of the
// benchmark's name; changing one here means changing the pair in main too.
BENCHMARK(BM_FfmpegMjpeg)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);

int main(int argc, char** argv) {
    int result = BenchRatioMain(argc, argv,
                                {{"BM_PackPixels", "BM_PlainLoop"},
                                 {"BM_PackPixels", "BM_Swscale"},
                                 {"BM_AviWriter/iterations:3/real_time", "BM_FfmpegMux/iterations:3/real_time"},
                                 {"BM_AviWriterMjpeg/iterations:1/repeats:5/real_time",
                                  "BM_FfmpegMjpeg/iterations:1/repeats:5/real_time"}});
    // Runs after all benchmarks because the raw files are shared by every run of the ffmpeg loops.
    // An empty path means that a filter left that benchmark out and no file was made.
    for (const std::string* path : {&s_rawPath, &s_picturePath})
        if (!path->empty())
            std::remove(path->c_str());
    return result;
}
