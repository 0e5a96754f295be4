// The sample cache against a bare libsndfile decoding loop (3 minutes of Ogg and MP3),
// and the 1024-point spectrum against FFTW with the same window.

#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <sndfile.h>

#include <cmath>
#include <string>
#include <vector>

#include "BenchRatio.h"
#include "Core/Standalone/Startup.h"
#include "Gfx/Audio/AudioPlayer.h"
#include "Platform/Audio/Audio.h"
#include "Platform/Audio/tests/AudioFixture.h"

namespace {

// Three minutes of a stereo chord, written once per format.
const std::string& Music(int format, const char* name) {
    static std::string s_paths[2];
    // Slot 0 holds the Ogg file and slot 1 any other container. The subtype bits are masked off
    // first, and name matters only on the call that fills the slot.
    std::string& path = s_paths[(format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG ? 0 : 1];
    if (path.empty()) {
        path = AudioFixture::TempPath(name);
        // 180 s * 44100 frames * 2 channels = 15,876,000 interleaved samples, about 32 MB.
        std::vector<int16_t> pcm(size_t(180) * 44100 * 2);
        for (size_t f = 0; f < pcm.size() / 2; ++f) {
            double t = double(f) / 44100;
            // The two sines peak at no more than 8000 + 4000 = 12000, well inside int16_t, so the
            // cast cannot overflow.
            pcm[2 * f] = int16_t(8000 * std::sin(2 * M_PI * 440 * t) + 4000 * std::sin(2 * M_PI * 660 * t));
            pcm[2 * f + 1] = int16_t(8000 * std::sin(2 * M_PI * 550 * t));
        }
        AudioFixture::WriteFile(path, format, 44100, 2, pcm);
    }
    return path;
}

void CacheSamples(benchmark::State& state, int format, const char* name) {
    std::u16string wide;
    // Widening char by char is right only for ASCII paths. Calling Music here also keeps writing
    // the file out of the timed loop.
    for (char c : Music(format, name))
        wide += char16_t(c);
    for (auto _ : state)
        AudioCacheSamples(wide.c_str());
}

void BareLoop(benchmark::State& state, int format, const char* name) {
    const std::string& path = Music(format, name);
    std::vector<int16_t> block(10000 * 2);
    std::vector<float> out;
    for (auto _ : state) {
        SF_INFO info{};
        SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
        // clear() keeps the capacity, so only the first iteration pays for growing the vector.
        out.clear();
        // sf_readf_short counts frames, hence n * 2 samples per block. Widening to int before abs
        // lets -32768 become 32768, which scales to exactly 1.0.
        for (sf_count_t n; (n = sf_readf_short(file, block.data(), 10000)) > 0;)
            for (sf_count_t i = 0; i < n * 2; ++i)
                out.push_back(float(std::abs(int(block[i]))) / 32768.0f);
        sf_close(file);
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_CacheSamplesOgg(benchmark::State& s) { CacheSamples(s, SF_FORMAT_OGG | SF_FORMAT_VORBIS, "bench.ogg"); }
void BM_SndfileOgg(benchmark::State& s) { BareLoop(s, SF_FORMAT_OGG | SF_FORMAT_VORBIS, "bench.ogg"); }
void BM_CacheSamplesMp3(benchmark::State& s) { CacheSamples(s, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, "bench.mp3"); }
void BM_SndfileMp3(benchmark::State& s) { BareLoop(s, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, "bench.mp3"); }

std::vector<float> Signal() {
    std::vector<float> x(1024);
    // 32 cycles in 1024 samples land exactly on bin 32, while 101.3 cycles fall between bins and
    // spread over their neighbours.
    for (int i = 0; i < 1024; ++i)
        x[i] = float(0.5 * std::sin(2 * M_PI * 32 * i / 1024.0) + 0.25 * std::sin(2 * M_PI * 101.3 * i / 1024.0));
    return x;
}

void BM_Spectrum(benchmark::State& state) {
    std::vector<float> x = Signal(), out(512);
    for (auto _ : state) {
        Platform::AudioSpectrum1024(x.data(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_FftwSpectrum(benchmark::State& state) {
    std::vector<float> x = Signal(), out(512);
    double* in = fftw_alloc_real(1024);
    // A real transform of 1024 points yields 1024 / 2 + 1 = 513 bins; the loop below leaves out
    // the last one, Nyquist.
    fftw_complex* spectrum = fftw_alloc_complex(513);
    // FFTW_MEASURE overwrites its arrays while planning, so the input must be filled afterwards.
    // Planning stays outside the timing.
    fftw_plan plan = fftw_plan_dft_r2c_1d(1024, in, spectrum, FFTW_MEASURE);
    for (auto _ : state) {
        for (int i = 0; i < 1024; ++i)
            in[i] = x[i] * (0.5 - 0.5 * std::cos(2 * M_PI * i / 1024.0));
        fftw_execute(plan);
        // The Hann window halves a sine's peak of amplitude * 1024 / 2, so 4 / 1024 restores the
        // amplitude: 0.5 at bin 32 gives 128, then 0.5.
        for (int k = 0; k < 512; ++k)
            out[k] = float(std::hypot(spectrum[k][0], spectrum[k][1]) * 4.0 / 1024);
        benchmark::DoNotOptimize(out.data());
    }
    fftw_destroy_plan(plan);
    fftw_free(spectrum);
    fftw_free(in);
}

}  // namespace

// Each cache run appends three minutes of samples: a few runs only.
BENCHMARK(BM_CacheSamplesOgg)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SndfileOgg)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_CacheSamplesMp3)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SndfileMp3)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Spectrum);
BENCHMARK(BM_FftwSpectrum);

int main(int argc, char** argv) {
    ProcessStart(argc, argv);
    AudioStartup();
    // These strings must equal the reported run names, including the suffix that Iterations(2)
    // adds. A pair whose name does not match is skipped without a message.
    int result = BenchRatioMain(argc, argv,
                                {{"BM_CacheSamplesOgg/iterations:2", "BM_SndfileOgg/iterations:2"},
                                 {"BM_CacheSamplesMp3/iterations:2", "BM_SndfileMp3/iterations:2"},
                                 {"BM_Spectrum", "BM_FftwSpectrum"}});
    // A filtered run may never have written one of the files; remove then just fails, and its
    // result is ignored.
    for (const char* name : {"bench.ogg", "bench.mp3"})
        std::remove(AudioFixture::TempPath(name).c_str());
    return result;
}
