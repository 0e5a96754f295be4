// Decodes arbitrary bytes as a sound file on disk, as the script module's offline tools
// do: the magnitudes cacheSamples appends and the spectrum picture of saveImage. Whatever
// the header claims, every size must come from what decodes and stay within its limit.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "Gfx/Audio/AudioPlayer.h"

namespace {

// Limits far below the real ones, so that a long decode is refused as one would be.
constexpr unsigned FUZZ_MAX_SAMPLES = 1u << 22;
constexpr unsigned FUZZ_MAX_ROWS = 1u << 12;

// The one file the inputs are written to, removed at exit.
const std::string& InputPath() {
    static const std::string path = [] {
        const char* folder = getenv("TMPDIR");
        std::string name = std::string(folder && *folder ? folder : "/tmp") + "/corvane_audio_fuzz_XXXXXX";
        const int fd = mkstemp(name.data());
        if (fd < 0)
            abort();
        close(fd);
        static std::string s_removed = name;
        atexit([] { unlink(s_removed.c_str()); });
        return name;
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = InputPath();
    const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0)
        abort();
    for (size_t done = 0; done < size;) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n <= 0)
            abort();
        done += size_t(n);
    }
    close(fd);
    const std::u16string wide(path.begin(), path.end());

    TFArray<float> samples;
    u32 freq = 0, chans = 0;
    if (AudioDecodeMagnitudes(wide.c_str(), &samples, FUZZ_MAX_SAMPLES, &freq, &chans) == AUDIO_FILE_OK &&
        (freq == 0 || chans == 0))
        abort();
    for (unsigned i = 0; i < samples.Count(); ++i)
        if (!(samples[i] >= 0.0f && samples[i] <= 1.0f))
            abort();
    samples.Free();

    TFArray<u32> pixels;
    unsigned height = 0;
    if (AudioRenderImage(wide.c_str(), &pixels, &height, FUZZ_MAX_ROWS) == AUDIO_FILE_OK &&
        (height == 0 || height > FUZZ_MAX_ROWS || pixels.Count() != height * AUDIO_IMAGE_WIDTH))
        abort();
    pixels.Free();
    return 0;
}
