#include "Gfx/Audio/AudioPlayer.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "Core/Basics/Assert.h"
#include "Core/Basics/BitMath.h"
#include "Core/Basics/Str.h"
#include "Core/Platform/Common/Log.h"
#include "Core/Platform/Common/Path.h"
#include "Core/Platform/Common/QuitSignal.h"
#include "Core/Platform/Linux/Common/Env.h"
#include "Core/Platform/Linux/Common/Time.h"
#include "Core/Standalone/Startup.h"
#include "Gfx/Package/Package.h"
#include "Platform/Audio/Audio.h"

namespace {

constexpr u32 AUDIO_OUTPUT_FREQ = 44100;
constexpr u32 AUDIO_UPDATE_PERIOD_MS = 100;
constexpr float AUDIO_PEAK_SCALE = 1.0f / 32768.0f;
constexpr u32 AUDIO_PEAK_RATE = 44100;
constexpr u32 AUDIO_PEAK_MAX_WINDOW = 1024;
constexpr u32 AUDIO_CACHE_READ_BYTES = 40000;
constexpr unsigned AUDIO_SYSTEM_PATH_CHARS = 4096;

CAudioPlayer* s_player;
TFArray<float> s_sampleCache;
float s_sampleCacheLength;

void AudioShutdown() {
    delete s_player;
    s_player = nullptr;
    s_sampleCache.Free();
    s_sampleCacheLength = 0.0f;
}

// A decode-only stream over the disk file at path (not the package); 0 when it cannot
// be opened or decoded.
u32 OpenDecodeStream(const wchar* path, Platform::AudioChannelInfo* info) {
    char system[AUDIO_SYSTEM_PATH_CHARS];
    if (!PlatformPathToSystem(path, system, AUDIO_SYSTEM_PATH_CHARS))
        return 0;
    u32 stream = Platform::AudioStreamCreateFile(system, Platform::AUDIO_STREAM_DECODE);
    if (stream && !Platform::AudioChannelGetInfo(stream, info)) {
        Platform::AudioStreamFree(stream);
        return 0;
    }
    return stream;
}

// The frames a decode stream's header states; 0 when it states none.
u64 StatedFrames(u32 stream, const Platform::AudioChannelInfo& info) {
    const u64 bytes = Platform::AudioChannelGetLength(stream);
    return bytes == UINT64_MAX ? 0 : bytes / (u64(info.chans) * sizeof(i16));
}

// Whether path names the music file stored as name. Names that differ only in case are two
// files on Linux: they are one only when both find the same file on disk, or when a package
// is open (its names compare without case).
bool SameMusicFile(const wchar* path, const wchar* name) {
    if (StrCmp(path, name, ~0u) == 0)
        return true;
    if (StrCmpI(path, name, ~0u) != 0)
        return false;
    if (PackageOpened())
        return true;
    char a[AUDIO_SYSTEM_PATH_CHARS], b[AUDIO_SYSTEM_PATH_CHARS];
    return PlatformFullPathToSystem(path, a, AUDIO_SYSTEM_PATH_CHARS) &&
           PlatformFullPathToSystem(name, b, AUDIO_SYSTEM_PATH_CHARS) && StrCmp(a, b, ~0u) == 0;
}

}  // namespace

CAudioPlayer::CAudioPlayer() {
    m_fileData.SetGrowStep(256);
    m_fileName.Add(0);
}

CAudioPlayer::~CAudioPlayer() {
    if (m_stream)
        Platform::AudioStreamFree(m_stream);
    if (m_initialised)
        Platform::AudioFree();
}

void CAudioPlayer::Load(const wchar* path) {
    if (!m_initialised) {
        if (Platform::AudioInit(Platform::AUDIO_DEVICE_DEFAULT, AUDIO_OUTPUT_FREQ) ||
            Platform::AudioInit(Platform::AUDIO_DEVICE_FIRST, AUDIO_OUTPUT_FREQ)) {
            m_initialised = 1;
        } else {
            // The silent output keeps music time in the device's place: time, length and
            // spectrum work as with a sound card, so that is said plainly, not as an error.
            const std::string reason = Platform::AudioErrorGetDeviceMessage();
            m_initialised = Platform::AudioIsSilent();
            if (m_initialised && !reason.empty())
                LogWrite(LOG_TYPE_DEBUG, "No sound device (%s): the music plays without sound", reason.c_str());
            else if (m_initialised)
                LogWrite(LOG_TYPE_DEBUG, "No sound device (error %u): the music plays without sound",
                         Platform::AudioErrorGetCode());
            else if (reason.empty())
                LogWrite(LOG_TYPE_ERROR, "Error %u initializing BASS", Platform::AudioErrorGetCode());
            // The sound system's own words on the failed device, where it gave any, follow
            // the code: the code alone does not tell which device or setting to mend.
            else
                LogWrite(LOG_TYPE_ERROR, "Error %u initializing BASS (%s)", Platform::AudioErrorGetCode(), reason.c_str());
        }
    }
    // While the engine's clock is hooked (event contexts run), the silent output follows it,
    // so a replayed run reaches the same music time at the same frame.
    Platform::AudioSetClock(TimeIsHooked() ? TimeGetTime : nullptr);
    Platform::AudioSetUpdatePeriod(AUDIO_UPDATE_PERIOD_MS);

    if (path && m_fileName.Count() > 1 && SameMusicFile(path, m_fileName.Ptr()))
        return;
    m_fileName.SetCount(0);
    if (path)
        m_fileName.Append(path, StrLen(path) + 1);
    if (m_stream) {
        Platform::AudioStreamFree(m_stream);
        m_stream = 0;
    }
    if (path) {
        wchar full[MAX_PATH_CHARS];
        if (PathIsRelative(path)) {
            EnvGetCurrentDir(MAX_PATH_CHARS, full);
            StrCat(full, u"\\", MAX_PATH_CHARS);
            StrCat(full, path, MAX_PATH_CHARS);
        } else {
            StrCopy(full, path, MAX_PATH_CHARS);
        }
        m_fileData.SetCount(0);
        if (!PackageReadFile(full, &m_fileData)) {
            LogWrite(LOG_TYPE_ERROR, u"Error loading audio '%s'", path);
            return;
        }
        u32 flags = m_looping ? u32(Platform::AUDIO_STREAM_LOOP) : 0u;
        m_stream = Platform::AudioStreamCreateMemory(m_fileData.Ptr(), m_fileData.Count(), flags);
        if (!m_stream) {
            LogWrite(LOG_TYPE_ERROR, u"Error %u loading audio '%s'", Platform::AudioErrorGetCode(), path);
            return;
        }
    }
    Platform::AudioStart();
    if (m_stream) {
        bool result = Platform::AudioChannelPlay(m_stream);
        ASSERT(result);
    }
    Platform::AudioPause();
    m_frequency = m_stream ? Platform::AudioChannelGetFrequency(m_stream) : m_frequency;
    m_clock = 0.0f;
    m_paused = 1;
}

bool CAudioPlayer::Advance(float dt) {
    if (!std::isfinite(dt))
        return false;
    if (!m_paused)
        m_clock += m_speed * dt;
    return true;
}

float CAudioPlayer::GetTime() {
    if (!m_stream)
        return m_clock;
    return float(Platform::AudioChannelBytes2Seconds(m_stream, Platform::AudioChannelGetPosition(m_stream)));
}

bool CAudioPlayer::SetTime(float t) {
    if (!std::isfinite(t))
        return false;
    t = std::max(t, 0.0f);
    m_clock = t;
    if (m_stream)
        Platform::AudioChannelSetPosition(m_stream, Platform::AudioChannelSeconds2Bytes(m_stream, t));
    if (m_paused)
        Platform::AudioPause();
    return true;
}

float CAudioPlayer::GetLength() {
    if (!m_stream)
        return 0.0f;
    return float(Platform::AudioChannelBytes2Seconds(m_stream, Platform::AudioChannelGetLength(m_stream)));
}

void CAudioPlayer::SetPaused(bool paused) {
    m_paused = paused;
    if (paused)
        Platform::AudioPause();
    else
        Platform::AudioStart();
}

bool CAudioPlayer::SetSpeed(float s) {
    if (!std::isfinite(s))
        return false;
    m_speed = s;
    if (!m_stream)
        return true;
    double freq = double(m_frequency) * double(s);
    u32 rate = freq > 0.0 && freq < 4294967296.0 ? u32(freq) : 0;
    if (!Platform::AudioChannelSetFrequency(m_stream, rate))
        LogWrite(LOG_TYPE_ERROR, "Error %u setting the audio speed to %g", Platform::AudioErrorGetCode(), double(s));
    return true;
}

float CAudioPlayer::GetLevel() {
    if (!m_stream)
        return 0.0f;
    u32 level = Platform::AudioChannelGetLevel(m_stream);
    return float(std::max(level & 0xFFFF, level >> 16)) * AUDIO_PEAK_SCALE;
}

const float* CAudioPlayer::GetSamples() {
    Platform::AudioChannelGetData(m_stream, m_samples, Platform::AUDIO_DATA_SAMPLES);
    return m_samples;
}

const float* CAudioPlayer::GetSpectrum() {
    Platform::AudioChannelGetData(m_stream, m_spectrum, Platform::AUDIO_DATA_FFT1024);
    return m_spectrum;
}

CAudioPlayer& AudioPlayer() {
    ASSERT(s_player);
    return *s_player;
}

void AudioStartup() {
    s_player = new CAudioPlayer;
    s_sampleCache.SetGrowStep(64);
    ProcessExitPush(AudioShutdown);
}

u32 AudioIsPaused() { return AudioPlayer().GetPaused(); }
float AudioGetSpeed() { return AudioPlayer().GetSpeed(); }
float AudioGetTime() { return AudioPlayer().GetTime(); }
void AudioSetPaused(u32 paused) { AudioPlayer().SetPaused(paused != 0); }
void AudioSetSpeed(float speed) { AudioPlayer().SetSpeed(speed); }
void AudioSetTime(float t) { AudioPlayer().SetTime(t); }

// Extends an array that grows a block at a time as a file decodes, to at most cap
// elements. The growth rule meets a request past its step exactly, which would move the
// whole array at every block; doubling the room keeps a long file's decode linear.
template <class T>
T* ExtendDecoded(TFArray<T>* array, unsigned count, unsigned cap) {
    const unsigned needed = array->Count() + count;
    if (needed > array->Alloc()) {
        const unsigned doubled = array->Alloc() > cap / 2 ? cap : array->Alloc() * 2;
        array->Realloc(std::max(needed, doubled), array->Count());
    }
    return array->Extend(count);
}

AudioFileResult AudioDecodeMagnitudes(const wchar* path, TFArray<float>* samples, unsigned maxCount, u32* freq,
                                      u32* chans) {
    Platform::AudioChannelInfo info{};
    u32 stream = OpenDecodeStream(path, &info);
    if (!stream)
        return AUDIO_FILE_UNREADABLE;
    *freq = info.freq;
    *chans = info.chans;
    const unsigned before = samples->Count();
    const unsigned room = before < maxCount ? maxCount - before : 0;
    if (StatedFrames(stream, info) > room / info.chans) {
        Platform::AudioStreamFree(stream);
        return AUDIO_FILE_TOO_LONG;
    }
    // Grown as the file decodes: a header's length is only a claim.
    static_assert(AUDIO_CACHE_READ_BYTES % 4 == 0);
    i16 buffer[AUDIO_CACHE_READ_BYTES / 2];
    AudioFileResult result = AUDIO_FILE_OK;
    CQuitLook look;
    for (u64 decoded = 0; Platform::AudioChannelIsActive(stream);) {
        u32 bytes = Platform::AudioChannelGetData(stream, buffer, AUDIO_CACHE_READ_BYTES);
        if (bytes == ~0u)
            break;
        const unsigned count = bytes / 2;
        if (count > room || samples->Count() - before > room - count) {
            result = AUDIO_FILE_TOO_LONG;
            break;
        }
        float* out = ExtendDecoded(samples, count, maxCount);
        for (unsigned i = 0; i < count; ++i)
            out[i] = float(std::abs(int(buffer[i]))) * AUDIO_PEAK_SCALE;
        if (look.Stopped(decoded += bytes)) {
            result = AUDIO_FILE_STOPPED;
            break;
        }
    }
    Platform::AudioStreamFree(stream);
    if (result != AUDIO_FILE_OK)
        samples->SetCount(before);
    return result;
}

AudioFileResult AudioCacheSamples(const wchar* path) {
    u32 freq = 0, chans = 0;
    // A file that cannot be decoded caches nothing; the line says so, or a missing
    // waveform in the timeline would be the only sign that the name was wrong.
    const AudioFileResult result = AudioDecodeMagnitudes(path, &s_sampleCache, AUDIO_SAMPLE_CACHE_MAX, &freq, &chans);
    switch (result) {
    case AUDIO_FILE_OK:
        s_sampleCacheLength = float(s_sampleCache.Count()) / float(freq) / float(chans);
        break;
    case AUDIO_FILE_TOO_LONG:
        LogWrite(LOG_TYPE_ERROR, u"Error caching audio '%s': the cache holds %u samples at most", path,
                 AUDIO_SAMPLE_CACHE_MAX);
        break;
    case AUDIO_FILE_STOPPED:
        break;
    default:
        LogWrite(LOG_TYPE_ERROR, u"Error %u caching audio '%s'", Platform::AudioErrorGetCode(), path);
        break;
    }
    return result;
}

unsigned AudioSampleCacheCount() { return s_sampleCache.Count(); }
float AudioSampleCacheLength() { return s_sampleCacheLength; }

float AudioGetSamplePeak(float t, float w) {
    unsigned n = s_sampleCache.Count();
    if (n == 0 || t < 0.0f || s_sampleCacheLength < t)
        return 0.0f;
    // A negative or huge window, as an unsigned count, is the largest.
    float samples = w * float(AUDIO_PEAK_RATE);
    u32 k = samples >= 0.0f && samples < float(AUDIO_PEAK_MAX_WINDOW + 1) ? u32(samples) : AUDIO_PEAK_MAX_WINDOW;
    k = std::clamp<u32>(k, 1, AUDIO_PEAK_MAX_WINDOW);
    unsigned start = unsigned(t / s_sampleCacheLength * float(n - 1));
    unsigned end = std::min(start + k, n - 1);
    float peak = 0.0f;
    for (unsigned i = start; i < end; ++i)
        peak = std::max(peak, s_sampleCache[i]);
    return peak;
}

CAudioImage::~CAudioImage() {
    if (m_stream)
        Platform::AudioStreamFree(m_stream);
}

AudioFileResult CAudioImage::Open(const wchar* path) {
    Platform::AudioChannelInfo info{};
    m_stream = OpenDecodeStream(path, &info);
    if (!m_stream)
        return AUDIO_FILE_UNREADABLE;
    if (info.chans != 2)
        return AUDIO_FILE_NOT_STEREO;
    const u64 rows = StatedFrames(m_stream, info) / Platform::AUDIO_FFT_FRAMES + 1;
    m_statedRows = rows == 1 ? 0 : unsigned(std::min<u64>(rows, UINT_MAX));
    return AUDIO_FILE_OK;
}

AudioFileResult CAudioImage::Render(TFArray<u32>* pixels, unsigned* height, unsigned maxRows) {
    if (!ASSERT(m_stream))
        return AUDIO_FILE_UNREADABLE;
    pixels->SetCount(0);
    if (m_statedRows > maxRows)
        return AUDIO_FILE_TOO_LONG;
    // One row per spectrum decoded, to the end of what decodes: the last block is partial
    // or empty, which gives the one row past the whole blocks.
    unsigned rows = 0;
    AudioFileResult result = AUDIO_FILE_OK;
    float bins[Platform::AUDIO_FFT_BINS];
    CQuitLook look;
    while (Platform::AudioChannelIsActive(m_stream)) {
        if (rows >= maxRows) {
            result = AUDIO_FILE_TOO_LONG;
            break;
        }
        if (Platform::AudioChannelGetData(m_stream, bins, Platform::AUDIO_DATA_FFT1024) == ~0u)
            break;
        ++rows;
        float sum = 0.0f;
        for (float m : bins)
            sum += m * m;
        float v = std::min(16.0f * std::sqrt(sum / float(Platform::AUDIO_FFT_BINS)), 1.0f);
        u32 loud = BitMathFloorU(v * 255.0f);
        u32* out = ExtendDecoded(pixels, AUDIO_IMAGE_WIDTH, maxRows * AUDIO_IMAGE_WIDTH);
        for (u32 i = 0; i < AUDIO_IMAGE_WIDTH; ++i) {
            float f = std::clamp(bins[i], 0.0f, 1.0f);
            u32 red = BitMathFloorU(std::min(512.0f * f, 1.0f) * 255.0f);
            u32 green = BitMathFloorU(std::min(128.0f * f, 1.0f) * 255.0f);
            u32 blue = BitMathFloorU(std::min(16.0f * f, 1.0f) * 255.0f);
            u32 alpha = i < 2 * loud ? loud : 0;
            out[i] = alpha << 24 | red << 16 | green << 8 | blue;
        }
        if (look.Stopped(u64(rows) * Platform::AUDIO_FFT_FRAMES * 2 * sizeof(i16))) {
            result = AUDIO_FILE_STOPPED;
            break;
        }
    }
    if (result != AUDIO_FILE_OK) {
        pixels->SetCount(0);
        return result;
    }
    // A stream that ends before its first spectrum still has its one row.
    if (rows == 0) {
        pixels->GrowCount(AUDIO_IMAGE_WIDTH, true);
        rows = 1;
    }
    *height = rows;
    return AUDIO_FILE_OK;
}

AudioFileResult AudioRenderImage(const wchar* path, TFArray<u32>* pixels, unsigned* height, unsigned maxRows) {
    CAudioImage image;
    const AudioFileResult result = image.Open(path);
    return result == AUDIO_FILE_OK ? image.Render(pixels, height, maxRows) : result;
}
