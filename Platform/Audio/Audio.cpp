#include "Platform/Audio/Audio.h"

#include "Platform/Audio/AudioDevice.h"
#include "Platform/Kernel/Clock.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <chrono>
#include <complex>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace Platform {

namespace {

constexpr double AUDIO_LEVEL_SECONDS = 0.02;
constexpr uint32_t AUDIO_FREQ_MIN = 100;
constexpr uint32_t AUDIO_FREQ_MAX_FACTOR = 8;
constexpr uint32_t AUDIO_DECODE_FRAMES = 4096;
constexpr uint32_t AUDIO_MIX_BLOCK_MS = 10;
// The device names tried for AUDIO_DEVICE_DEFAULT and AUDIO_DEVICE_FIRST.
constexpr const char* AUDIO_PCM_DEFAULT = "default";
constexpr const char* AUDIO_PCM_FIRST = "plughw:0,0";

// The bytes libsndfile reads: a file in memory, or an open disk file, with at most one
// header field read as another value (PatchHeader).
struct ByteSource {
    const uint8_t* data = nullptr;  // the memory; null: the disk file fd
    int fd = -1;
    sf_count_t size = 0;
    sf_count_t pos = 0;
    sf_count_t patchAt = -1;  // where the patch's bytes stand in for the file's
    uint8_t patch[8] = {};
    uint32_t patchBytes = 0;
};

// Up to count bytes at offset `at`, the patch laid over them; the count read.
sf_count_t ReadAt(const ByteSource& src, sf_count_t at, void* out, sf_count_t count) {
    sf_count_t n = std::clamp<sf_count_t>(src.size - at, 0, std::max<sf_count_t>(count, 0));
    uint8_t* bytes = static_cast<uint8_t*>(out);
    if (src.data) {
        if (n > 0)
            std::memcpy(bytes, src.data + at, size_t(n));
    } else {
        sf_count_t done = 0;
        while (done < n) {
            ssize_t got = pread(src.fd, bytes + done, size_t(n - done), off_t(at + done));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            done += got;
        }
        n = done;
    }
    for (uint32_t i = 0; i < src.patchBytes; ++i) {
        sf_count_t p = src.patchAt + i - at;
        if (p >= 0 && p < n)
            bytes[p] = src.patch[i];
    }
    return n;
}

sf_count_t SourceLength(void* user) { return static_cast<ByteSource*>(user)->size; }

sf_count_t SourceSeek(sf_count_t offset, int whence, void* user) {
    ByteSource* src = static_cast<ByteSource*>(user);
    sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? src->pos : src->size;
    sf_count_t pos = base + offset;
    if (pos < 0 || pos > src->size)
        return -1;
    src->pos = pos;
    return pos;
}

sf_count_t SourceRead(void* ptr, sf_count_t count, void* user) {
    ByteSource* src = static_cast<ByteSource*>(user);
    sf_count_t n = ReadAt(*src, src->pos, ptr, count);
    src->pos += n;
    return n;
}

sf_count_t SourceWrite(const void*, sf_count_t, void*) { return 0; }
sf_count_t SourceTell(void* user) { return static_cast<ByteSource*>(user)->pos; }

SF_VIRTUAL_IO s_sourceIo = {SourceLength, SourceSeek, SourceRead, SourceWrite, SourceTell};

uint32_t Big32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint32_t Little32(const uint8_t* p) { return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]; }

// AU: ".snd" (big-endian fields) or "dns." (little-endian), the data offset, then the data
// size, whose 0xFFFFFFFF means "to the end of the file".
constexpr uint32_t AU_HEADER_BYTES = 12;
constexpr uint32_t AU_DATA_SIZE = 8;
constexpr uint32_t AU_SIZE_TO_END = 0xFFFFFFFF;
// CAF: "caff", version and flags, then chunks of a type, a signed 64-bit big-endian size
// and the content. Only the last chunk, the data, may have the size -1: to the end.
constexpr uint32_t CAF_FILE_HEADER_BYTES = 8;
constexpr uint32_t CAF_CHUNK_HEADER_BYTES = 12;
constexpr uint32_t CAF_MAX_CHUNKS = 256;  // the header chunks before the data are few

// Reads sizes that mean "to the end of the file" as the size that is there. libsndfile
// refuses a CAF data chunk of size -1, which a writer that cannot seek back (ffmpeg into a
// pipe) leaves. An AU data size past the end (or too large for libsndfile to add to the
// offset in 32 bits, which gives no frames at all) is read as "to the end".
void PatchHeader(ByteSource& src) {
    uint8_t head[CAF_CHUNK_HEADER_BYTES];
    if (ReadAt(src, 0, head, AU_HEADER_BYTES) != AU_HEADER_BYTES)
        return;
    const bool bigAu = std::memcmp(head, ".snd", 4) == 0, littleAu = std::memcmp(head, "dns.", 4) == 0;
    if (bigAu || littleAu) {
        const uint64_t offset = bigAu ? Big32(head + 4) : Little32(head + 4);
        const uint32_t size = bigAu ? Big32(head + AU_DATA_SIZE) : Little32(head + AU_DATA_SIZE);
        if (size == AU_SIZE_TO_END || offset + size <= std::min<uint64_t>(uint64_t(src.size), INT32_MAX))
            return;
        src.patchAt = AU_DATA_SIZE;
        src.patchBytes = 4;
        std::memset(src.patch, 0xFF, 4);
        return;
    }
    if (std::memcmp(head, "caff", 4) != 0)
        return;
    sf_count_t at = CAF_FILE_HEADER_BYTES;
    for (uint32_t i = 0; i < CAF_MAX_CHUNKS; ++i) {
        if (ReadAt(src, at, head, CAF_CHUNK_HEADER_BYTES) != CAF_CHUNK_HEADER_BYTES)
            return;
        const int64_t size = int64_t(uint64_t(Big32(head + 4)) << 32 | Big32(head + 8));
        const sf_count_t content = at + CAF_CHUNK_HEADER_BYTES;
        if (std::memcmp(head, "data", 4) == 0) {
            if (size != -1)
                return;
            uint64_t rest = uint64_t(src.size - content);
            src.patchAt = at + 4;
            src.patchBytes = 8;
            for (int b = 7; b >= 0; --b, rest >>= 8)
                src.patch[b] = uint8_t(rest);
            return;
        }
        if (size < 0 || size > src.size - content)
            return;
        at = content + size;
    }
}

// A played stream's decoded samples, in blocks: a long file never asks for one large
// allocation, nor moves what it decoded as it grows.
class PcmBlocks {
public:
    static constexpr size_t BLOCK_SAMPLES = size_t(1) << 20;  // 2 MiB

    size_t size() const { return m_count; }
    int16_t operator[](size_t i) const { return m_blocks[i / BLOCK_SAMPLES][i % BLOCK_SAMPLES]; }
    // Appends count samples; false, nothing appended, when the whole would pass maxBytes.
    bool Append(const int16_t* samples, size_t count, uint64_t maxBytes) {
        if (uint64_t(m_count + count) * sizeof(int16_t) > maxBytes)
            return false;
        while (count) {
            const size_t at = m_count % BLOCK_SAMPLES;
            if (at == 0)
                m_blocks.push_back(std::make_unique_for_overwrite<int16_t[]>(BLOCK_SAMPLES));
            const size_t n = std::min(count, BLOCK_SAMPLES - at);
            std::memcpy(m_blocks.back().get() + at, samples, n * sizeof(int16_t));
            m_count += n;
            samples += n;
            count -= n;
        }
        return true;
    }

private:
    std::vector<std::unique_ptr<int16_t[]>> m_blocks;
    size_t m_count = 0;
};

struct Stream {
    ByteSource source;
    SNDFILE* file = nullptr;  // open while a decode stream has data left
    uint32_t flags = 0;
    uint32_t chans = 0;
    bool floatFile = false;  // samples stored as 32- or 64-bit floats
    uint32_t nativeFreq = 0;
    uint32_t freq = 0;
    PcmBlocks pcm;             // whole decoded file, for played streams
    uint64_t frames = 0;       // length in frames (of a decode stream: what its header claims)
    bool lengthKnown = true;   // false: a decode stream whose header gives no usable length
    double position = 0;       // frames played (fractional while resampling)
    uint64_t decoded = 0;      // frames consumed from a decode stream
    bool playing = false;

    ~Stream() { CloseDecoder(); }
    void CloseDecoder() {
        if (file)
            sf_close(file);
        file = nullptr;
        if (source.fd >= 0)
            close(source.fd);
        source.fd = -1;
    }
    bool IsDecode() const { return (flags & AUDIO_STREAM_DECODE) != 0; }
    uint64_t FrameBytes() const { return uint64_t(chans) * sizeof(int16_t); }
    uint64_t Frame() const { return IsDecode() ? decoded : static_cast<uint64_t>(position); }
};

bool IsFloatFormat(int format) {
    int sub = format & SF_FORMAT_SUBMASK;
    return sub == SF_FORMAT_FLOAT || sub == SF_FORMAT_DOUBLE;
}

// Reads up to `frames` frames of `s->file` as 16-bit samples; the count read. libsndfile
// hands float samples to a 16-bit read unscaled, so every sample within +-1 would read
// as 0, and its scaling option scales to the file's peak. Float files are read as
// floats here and scaled as their 16-bit versions were (1.0 is 32768, clipped).
sf_count_t ReadShorts(Stream& s, int16_t* out, sf_count_t frames) {
    if (!s.floatFile)
        return std::max<sf_count_t>(sf_readf_short(s.file, out, frames), 0);
    std::vector<float> block(size_t(AUDIO_DECODE_FRAMES) * s.chans);
    sf_count_t done = 0;
    while (done < frames) {
        sf_count_t want = std::min<sf_count_t>(frames - done, AUDIO_DECODE_FRAMES);
        sf_count_t n = std::max<sf_count_t>(sf_readf_float(s.file, block.data(), want), 0);
        for (size_t i = 0; i < size_t(n) * s.chans; ++i) {
            float v = std::nearbyint(block[i] * 32768.0f);
            v = std::isnan(v) ? 0.0f : std::clamp(v, -32768.0f, 32767.0f);
            out[size_t(done) * s.chans + i] = int16_t(v);
        }
        done += n;
        if (n < want)
            break;
    }
    return done;
}

// Shared with the mixer thread while a device plays; every entry point holds `mutex`.
struct Output {
    std::recursive_mutex mutex;
    std::condition_variable_any wake;  // the mixer waits here while paused
    std::thread mixer;
    AudioDevice* device = nullptr;
    uint32_t deviceRate = 0;
    bool stopping = false;
    bool initialised = false;
    bool silent = false;
    bool started = false;
    uint32_t updateMs = 100;
    AudioClock clock = nullptr;  // the silent output's clock; null: the monotonic counter
    double lastSeconds = 0.0;
    uint32_t error = AUDIO_ERROR_OK;
    uint32_t nextHandle = 1;
    std::map<uint32_t, std::unique_ptr<Stream>> streams;
};

// Never destroyed: the player frees its streams from an exit-time destructor, which may
// run after function-local statics are gone.
Output& TheOutput() {
    static Output* output = new Output;
    return *output;
}

using Lock = std::lock_guard<std::recursive_mutex>;

bool Fail(uint32_t code) {
    TheOutput().error = code;
    return false;
}

bool Succeed() {
    TheOutput().error = AUDIO_ERROR_OK;
    return true;
}

// The silent output's clock in seconds.
double ClockSeconds(const Output& out) {
    if (out.clock)
        return double(out.clock()) * 1e-7;
    return double(ClockPerfCounter()) / double(ClockPerfFrequency());
}

// Moves every playing stream on by the time that passed on the clock since the last call
// (never backwards).
void Sync() {
    Output& out = TheOutput();
    double now = ClockSeconds(out);
    double dt = std::max(0.0, now - out.lastSeconds);
    out.lastSeconds = now;
    if (!out.initialised || !out.started || !out.silent)
        return;
    for (auto& [handle, s] : out.streams) {
        if (!s->playing || s->IsDecode())
            continue;
        s->position += dt * s->freq;
        if (s->position < double(s->frames))
            continue;
        if ((s->flags & AUDIO_STREAM_LOOP) && s->frames > 0) {
            s->position = std::fmod(s->position, double(s->frames));
        } else {
            s->position = double(s->frames);
            s->playing = false;
        }
    }
}

Stream* Find(uint32_t handle) {
    Output& out = TheOutput();
    auto it = out.streams.find(handle);
    if (it == out.streams.end()) {
        Fail(AUDIO_ERROR_HANDLE);
        return nullptr;
    }
    Sync();
    return it->second.get();
}

uint64_t s_playLimit = AUDIO_PLAY_MAX_BYTES;

// Opens the decoder over the stream's source and, for played streams, decodes the whole
// file.
uint32_t CreateStream(std::unique_ptr<Stream> s) {
    Output& out = TheOutput();
    PatchHeader(s->source);
    SF_INFO info{};
    SNDFILE* file = sf_open_virtual(&s_sourceIo, SFM_READ, &info, &s->source);
    if (!file) {
        Fail(s->source.fd >= 0 && errno == EIO ? AUDIO_ERROR_FILEOPEN : AUDIO_ERROR_FORMAT);
        return 0;
    }
    s->file = file;
    if (info.samplerate <= 0 || info.channels <= 0) {
        Fail(AUDIO_ERROR_FORMAT);
        return 0;
    }
    s->chans = uint32_t(info.channels);
    s->floatFile = IsFloatFormat(info.format);
    s->nativeFreq = s->freq = uint32_t(info.samplerate);
    // Only a claim: streamed Ogg gives none (SF_COUNT_MAX or 0), and a header may claim
    // any count. What the stream delivers is what decodes.
    s->lengthKnown = info.frames > 0 && info.frames < SF_COUNT_MAX &&
                     uint64_t(info.frames) <= UINT64_MAX / s->FrameBytes();
    if (s->IsDecode()) {
        s->frames = s->lengthKnown ? uint64_t(info.frames) : 0;
    } else {
        if (!out.initialised) {
            Fail(AUDIO_ERROR_INIT);
            return 0;
        }
        if (s->lengthKnown && uint64_t(info.frames) * s->FrameBytes() > s_playLimit) {
            Fail(AUDIO_ERROR_MEM);
            return 0;
        }
        std::vector<int16_t> block(size_t(AUDIO_DECODE_FRAMES) * s->chans);
        try {
            for (;;) {
                sf_count_t n = ReadShorts(*s, block.data(), AUDIO_DECODE_FRAMES);
                if (n <= 0)
                    break;
                if (!s->pcm.Append(block.data(), size_t(n) * s->chans, s_playLimit)) {
                    Fail(AUDIO_ERROR_MEM);
                    return 0;
                }
            }
        } catch (const std::bad_alloc&) {
            Fail(AUDIO_ERROR_MEM);
            return 0;
        }
        s->frames = s->pcm.size() / s->chans;
        s->lengthKnown = true;
        s->CloseDecoder();
    }
    uint32_t handle = out.nextHandle++;
    if (out.nextHandle == 0)
        out.nextHandle = 1;
    out.streams[handle] = std::move(s);
    Succeed();
    return handle;
}

// Frame `frame` of a played stream as floats, 0 outside the file.
float SampleAt(const Stream& s, int64_t frame, uint32_t channel) {
    if (frame < 0 || uint64_t(frame) >= s.frames)
        return 0.0f;
    return s.pcm[size_t(frame) * s.chans + channel] * (1.0f / 32768.0f);
}

// The periodic Hann window and the twiddle factors e^(-2 pi i k / 1024), made once.
struct FftTables {
    double window[AUDIO_FFT_FRAMES];
    std::complex<double> twiddle[AUDIO_FFT_FRAMES / 2];
    FftTables() {
        for (uint32_t i = 0; i < AUDIO_FFT_FRAMES; ++i)
            window[i] = 0.5 - 0.5 * std::cos(2.0 * M_PI * i / double(AUDIO_FFT_FRAMES));
        for (uint32_t k = 0; k < AUDIO_FFT_FRAMES / 2; ++k)
            twiddle[k] = std::polar(1.0, -2.0 * M_PI * k / double(AUDIO_FFT_FRAMES));
    }
};

const FftTables& TheFftTables() {
    static const FftTables tables;
    return tables;
}

void Fft(std::complex<double>* x) {
    // Bit reversal, then in-place butterflies.
    for (uint32_t i = 1, j = 0; i < AUDIO_FFT_FRAMES; ++i) {
        uint32_t bit = AUDIO_FFT_FRAMES >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j |= bit;
        if (i < j)
            std::swap(x[i], x[j]);
    }
    const std::complex<double>* twiddle = TheFftTables().twiddle;
    for (uint32_t len = 2, stride = AUDIO_FFT_FRAMES / 2; len <= AUDIO_FFT_FRAMES; len <<= 1, stride >>= 1) {
        for (uint32_t i = 0; i < AUDIO_FFT_FRAMES; i += len) {
            for (uint32_t k = 0; k < len / 2; ++k) {
                const std::complex<double>& w = twiddle[k * stride];
                std::complex<double> a = x[i + k];
                const std::complex<double>& c = x[i + k + len / 2];
                std::complex<double> b(c.real() * w.real() - c.imag() * w.imag(),
                                       c.real() * w.imag() + c.imag() * w.real());
                x[i + k] = a + b;
                x[i + k + len / 2] = a - b;
            }
        }
    }
}

// Source frame `frame` of channel `channel` mapped to an output channel (mono on both,
// beyond two channels the first two), 0 past the end.
int32_t PcmAt(const Stream& s, uint64_t frame, uint32_t channel) {
    if (frame >= s.frames)
        return 0;
    return s.pcm[size_t(frame) * s.chans + std::min(channel, s.chans - 1)];
}

// Adds `frames` output frames of every playing stream to `mix`, resampling linearly from
// each stream's rate to the device's.
void MixStreams(Output& out, std::vector<int32_t>& mix, uint32_t frames) {
    std::fill(mix.begin(), mix.end(), 0);
    for (auto& [handle, sp] : out.streams) {
        Stream& s = *sp;
        if (!s.playing || s.IsDecode())
            continue;
        double step = double(s.freq) / double(out.deviceRate);
        bool loop = (s.flags & AUDIO_STREAM_LOOP) != 0;
        for (uint32_t i = 0; i < frames && s.playing; ++i) {
            uint64_t f0 = uint64_t(s.position);
            double frac = s.position - double(f0);
            uint64_t f1 = loop && f0 + 1 >= s.frames ? 0 : f0 + 1;
            for (uint32_t c = 0; c < 2; ++c) {
                double a = PcmAt(s, f0, c), b = PcmAt(s, f1, c);
                mix[size_t(i) * 2 + c] += int32_t(frac == 0.0 ? a : a + (b - a) * frac);
            }
            s.position += step;
            if (s.position < double(s.frames))
                continue;
            if (loop && s.frames > 0) {
                s.position = std::fmod(s.position, double(s.frames));
            } else {
                s.position = double(s.frames);
                s.playing = false;
            }
        }
    }
}

// The device thread: mixes a block, writes it outside the lock, and keeps at most one
// update period ahead of real time (devices such as "null" never block).
void MixerMain(Output& out) {
    uint32_t frames = out.deviceRate * AUDIO_MIX_BLOCK_MS / 1000;
    std::vector<int32_t> mix(size_t(frames) * 2);
    std::vector<int16_t> block(size_t(frames) * 2);
    std::unique_lock<std::recursive_mutex> lock(out.mutex);
    auto base = std::chrono::steady_clock::now();
    uint64_t written = 0;
    while (!out.stopping) {
        if (!out.started) {
            out.wake.wait(lock);
            base = std::chrono::steady_clock::now();
            written = 0;
            continue;
        }
        MixStreams(out, mix, frames);
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = int16_t(std::clamp(mix[i], -32768, 32767));
        AudioDevice* device = out.device;
        lock.unlock();
        bool ok = AudioDeviceWrite(device, block.data(), frames);
        lock.lock();
        if (!ok) {
            // The device is gone: the clock keeps time from here.
            out.silent = true;
            out.lastSeconds = ClockSeconds(out);
            return;
        }
        written += frames;
        auto due = base + std::chrono::microseconds(written * 1000000 / out.deviceRate) -
                   std::chrono::milliseconds(std::max<uint32_t>(out.updateMs, AUDIO_MIX_BLOCK_MS));
        out.wake.wait_until(lock, due, [&] { return out.stopping; });
    }
}

// Stops the mixer thread and closes the device; the caller holds the lock.
void CloseDevice(Output& out) {
    if (out.mixer.joinable()) {
        out.stopping = true;
        out.wake.notify_all();
        std::thread mixer = std::move(out.mixer);
        // The mixer needs the lock to finish.
        out.mutex.unlock();
        mixer.join();
        out.mutex.lock();
    }
    AudioDeviceClose(out.device);
    out.device = nullptr;
    out.stopping = false;
}

}  // namespace

void AudioSpectrum1024(const float* samples, float* out) {
    std::complex<double> x[AUDIO_FFT_FRAMES];
    const double* window = TheFftTables().window;
    for (uint32_t i = 0; i < AUDIO_FFT_FRAMES; ++i)
        x[i] = samples[i] * window[i];
    Fft(x);
    for (uint32_t k = 0; k < AUDIO_FFT_BINS; ++k)
        out[k] = float(std::sqrt(std::norm(x[k])) * 4.0 / double(AUDIO_FFT_FRAMES));
}

bool AudioInit(int device, uint32_t freq) {
    Output& out = TheOutput();
    Lock lock(out.mutex);
    CloseDevice(out);
    out.initialised = true;
    out.silent = true;
    out.started = false;
    out.lastSeconds = ClockSeconds(out);
    if (device == AUDIO_DEVICE_SILENT)
        return Succeed();
    const char* name = device == AUDIO_DEVICE_DEFAULT ? AUDIO_PCM_DEFAULT
                       : device == AUDIO_DEVICE_FIRST ? AUDIO_PCM_FIRST
                                                      : nullptr;
    out.device = name && freq > 0 ? AudioDeviceOpen(name, freq, out.updateMs) : nullptr;
    if (!out.device)
        return Fail(AUDIO_ERROR_DEVICE);  // the silent output plays in its place
    out.silent = false;
    out.deviceRate = freq;
    out.mixer = std::thread(MixerMain, std::ref(out));
    return Succeed();
}

void AudioFree() {
    Output& out = TheOutput();
    Lock lock(out.mutex);
    CloseDevice(out);
    out.streams.clear();
    out.initialised = false;
    out.silent = false;
    out.started = false;
}

bool AudioIsSilent() {
    Lock lock(TheOutput().mutex);
    return TheOutput().initialised && TheOutput().silent;
}

void AudioSetClock(AudioClock clock) {
    Output& out = TheOutput();
    Lock lock(out.mutex);
    Sync();
    out.clock = clock;
    out.lastSeconds = ClockSeconds(out);
}

void AudioSetPlayLimit(uint64_t bytes) {
    s_playLimit = bytes ? bytes : AUDIO_PLAY_MAX_BYTES;
}

uint32_t AudioErrorGetCode() {
    Lock lock(TheOutput().mutex);
    return TheOutput().error;
}

void AudioSetUpdatePeriod(uint32_t ms) {
    Lock lock(TheOutput().mutex);
    TheOutput().updateMs = ms;
}

bool AudioStart() {
    Output& out = TheOutput();
    Lock lock(out.mutex);
    if (!out.initialised)
        return Fail(AUDIO_ERROR_INIT);
    Sync();
    out.started = true;
    out.wake.notify_all();
    return Succeed();
}

bool AudioPause() {
    Output& out = TheOutput();
    Lock lock(out.mutex);
    if (!out.initialised)
        return Fail(AUDIO_ERROR_INIT);
    Sync();
    out.started = false;
    return Succeed();
}

uint32_t AudioStreamCreateMemory(const void* data, uint64_t length, uint32_t flags) {
    Lock lock(TheOutput().mutex);
    if (!data && length > 0) {
        Fail(AUDIO_ERROR_FILEOPEN);
        return 0;
    }
    auto s = std::make_unique<Stream>();
    s->flags = flags;
    s->source.data = static_cast<const uint8_t*>(data);
    s->source.size = sf_count_t(length);
    return CreateStream(std::move(s));
}

uint32_t AudioStreamCreateFile(const char* path, uint32_t flags) {
    Lock lock(TheOutput().mutex);
    // Opened without waiting and refused unless a regular file: a FIFO that nobody writes
    // would hold the open (and this lock) deaf to a quit, and a FIFO or a device may never
    // end.
    int fd = path ? open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC) : -1;
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0)
            close(fd);
        Fail(AUDIO_ERROR_FILEOPEN);
        return 0;
    }
    auto s = std::make_unique<Stream>();
    s->flags = flags;
    s->source.fd = fd;
    s->source.size = sf_count_t(st.st_size);
    return CreateStream(std::move(s));
}

bool AudioStreamFree(uint32_t stream) {
    Lock lock(TheOutput().mutex);
    if (TheOutput().streams.erase(stream) == 0)
        return Fail(AUDIO_ERROR_HANDLE);
    return Succeed();
}

bool AudioChannelPlay(uint32_t stream) {
    Lock lock(TheOutput().mutex);
    Stream* s = Find(stream);
    if (!s)
        return false;
    if (s->IsDecode())
        return Fail(AUDIO_ERROR_NOTAVAIL);
    s->playing = true;
    return Succeed();
}

bool AudioChannelGetInfo(uint32_t stream, AudioChannelInfo* info) {
    Lock lock(TheOutput().mutex);
    Stream* s = Find(stream);
    if (!s)
        return false;
    *info = {s->nativeFreq, s->chans};
    return Succeed();
}

bool AudioChannelIsActive(uint32_t stream) {
    Lock lock(TheOutput().mutex);
    Stream* s = Find(stream);
    if (!s)
        return false;
    Succeed();
    return s->IsDecode() ? s->file != nullptr : s->playing;
}

uint64_t AudioChannelGetLength(uint32_t stream) {
    Lock lock(TheOutput().mutex);
    Stream* s = Find(stream);
    if (!s)
        return UINT64_MAX;
    if (!s->lengthKnown) {
        Fail(AUDIO_ERROR_NOTAVAIL);
        return UINT64_MAX;
    }
    Succeed();
    return s->frames * s->FrameBytes();
}

uint64_t AudioChannelGetPosition(uint32_t stream) {
    Lock lock(TheOutput().mutex);
    Stream* s = Find(stream);
    if (!s)
        return UINT64_MAX;
    Succeed();
    return s->Frame() * s->FrameBytes();
}

bool AudioChannelSetPosition(uint32_t stream, uint64_t bytes) {
    Lock lock(TheOutput().mutex);
    Stream* s = Find(stream);
    if (!s)
        return false;
    uint64_t frame = bytes / s->FrameBytes();
    if (s->IsDecode() || frame > s->frames)
        return Fail(s->IsDecode() ? AUDIO_ERROR_NOTAVAIL : AUDIO_ERROR_ILLPARAM);
    s->position = double(frame);
    return Succeed();
}

double AudioChannelBytes2Seconds(uint32_t stream, uint64_t bytes) {
    Lock lock(TheOutput().mutex);
    Stream* s = Find(stream);
    if (!s)
        return -1.0;
    Succeed();
    return double(bytes / s->FrameBytes()) / s->nativeFreq;
}

uint64_t AudioChannelSeconds2Bytes(uint32_t stream, double seconds) {
    Lock lock(TheOutput().mutex);
    Stream* s = Find(stream);
    if (!s)
        return UINT64_MAX;
    if (!(seconds >= 0.0) || !std::isfinite(seconds)) {
        Fail(AUDIO_ERROR_ILLPARAM);
        return UINT64_MAX;
    }
    Succeed();
    return uint64_t(seconds * s->nativeFreq) * s->FrameBytes();
}

bool AudioChannelSetFrequency(uint32_t stream, uint32_t freq) {
    Lock lock(TheOutput().mutex);
    Stream* s = Find(stream);
    if (!s)
        return false;
    if (freq < AUDIO_FREQ_MIN || uint64_t(freq) > uint64_t(s->nativeFreq) * AUDIO_FREQ_MAX_FACTOR)
        return Fail(AUDIO_ERROR_ILLPARAM);
    s->freq = freq;
    return Succeed();
}

uint32_t AudioChannelGetFrequency(uint32_t stream) {
    Lock lock(TheOutput().mutex);
    Stream* s = Find(stream);
    if (!s)
        return 0;
    Succeed();
    return s->freq;
}

uint32_t AudioChannelGetLevel(uint32_t stream) {
    Lock lock(TheOutput().mutex);
    Stream* s = Find(stream);
    if (!s || s->IsDecode()) {
        Fail(s ? AUDIO_ERROR_NOTAVAIL : AUDIO_ERROR_HANDLE);
        return UINT32_MAX;
    }
    int64_t end = int64_t(s->Frame());
    int64_t begin = std::max<int64_t>(0, end - int64_t(AUDIO_LEVEL_SECONDS * s->nativeFreq));
    uint32_t peak[2] = {0, 0};
    for (int64_t f = begin; f < end; ++f) {
        for (uint32_t c = 0; c < s->chans; ++c) {
            uint32_t v = uint32_t(std::abs(int32_t(s->pcm[size_t(f) * s->chans + c])));
            uint32_t& p = peak[std::min<uint32_t>(c, 1)];
            p = std::max(p, v);
        }
    }
    if (s->chans == 1)
        peak[1] = peak[0];
    Succeed();
    return peak[0] | peak[1] << 16;
}

uint32_t AudioChannelGetData(uint32_t stream, void* buffer, uint32_t request) {
    Lock lock(TheOutput().mutex);
    Stream* s = Find(stream);
    if (!s)
        return UINT32_MAX;
    if (request == AUDIO_DATA_FFT1024) {
        float mono[AUDIO_FFT_FRAMES] = {};
        if (s->IsDecode()) {
            if (!s->file) {
                Fail(AUDIO_ERROR_ENDED);
                return UINT32_MAX;
            }
            std::vector<float> block(size_t(AUDIO_FFT_FRAMES) * s->chans);
            sf_count_t n = sf_readf_float(s->file, block.data(), AUDIO_FFT_FRAMES);
            n = std::max<sf_count_t>(n, 0);
            // As the 16-bit samples read: a float file's NaN is silence and its values
            // beyond full scale are clipped, so every magnitude is finite.
            for (sf_count_t f = 0; f < n; ++f) {
                for (uint32_t c = 0; c < s->chans; ++c) {
                    const float v = block[size_t(f) * s->chans + c];
                    mono[f] += std::isnan(v) ? 0.0f : std::clamp(v, -1.0f, 1.0f);
                }
                mono[f] /= float(s->chans);
            }
            s->decoded += uint64_t(n);
            if (n < AUDIO_FFT_FRAMES)
                s->CloseDecoder();
        } else {
            int64_t begin = int64_t(s->Frame()) - AUDIO_FFT_FRAMES;
            for (uint32_t f = 0; f < AUDIO_FFT_FRAMES; ++f) {
                for (uint32_t c = 0; c < s->chans; ++c)
                    mono[f] += SampleAt(*s, begin + f, c);
                mono[f] /= float(s->chans);
            }
        }
        AudioSpectrum1024(mono, static_cast<float*>(buffer));
        Succeed();
        return AUDIO_FFT_BINS * sizeof(float);
    }
    if (request & AUDIO_DATA_FLOAT) {
        if (s->IsDecode()) {
            Fail(AUDIO_ERROR_NOTAVAIL);
            return UINT32_MAX;
        }
        uint32_t count = (request & 0xFFFFFFF) / sizeof(float);
        uint32_t frames = count / s->chans;
        int64_t begin = int64_t(s->Frame()) - frames;
        float* outp = static_cast<float*>(buffer);
        for (uint32_t i = 0; i < frames * s->chans; ++i)
            outp[i] = SampleAt(*s, begin + i / s->chans, i % s->chans);
        Succeed();
        return frames * s->chans * sizeof(float);
    }
    if (!s->IsDecode()) {
        Fail(AUDIO_ERROR_NOTAVAIL);
        return UINT32_MAX;
    }
    if (!s->file) {
        Fail(AUDIO_ERROR_ENDED);
        return UINT32_MAX;
    }
    sf_count_t want = sf_count_t(request / s->FrameBytes());
    sf_count_t n = want > 0 ? ReadShorts(*s, static_cast<int16_t*>(buffer), want) : 0;
    s->decoded += uint64_t(n);
    if (n < want)
        s->CloseDecoder();
    Succeed();
    return uint32_t(uint64_t(n) * s->FrameBytes());
}

}  // namespace Platform
