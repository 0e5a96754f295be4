// The audio output and its streams: decoding by libsndfile, playback on one output.
//
// The whole output is one device. When no sound device opens, a silent output paced by
// the monotonic clock (Platform/Kernel/Clock.h, whose test seam steps it), or by the clock
// given to AudioSetClock, takes the device's place, so positions still move with time on a
// headless machine.
//
// A stream is a 32-bit handle, 0 = none; every call on handle 0 or a freed handle fails
// with AUDIO_ERROR_HANDLE. Positions and lengths are bytes of 16-bit interleaved PCM.
// All calls are made from one thread (the script thread).
#pragma once

#include <cstdint>
#include <string>

namespace Platform {

// Error codes of the last failed call (AudioErrorGetCode).
enum : uint32_t {
    AUDIO_ERROR_OK = 0,
    AUDIO_ERROR_MEM = 1,        // a played file decodes to more than a stream may hold
    AUDIO_ERROR_FILEOPEN = 2,   // the file or memory could not be opened
    AUDIO_ERROR_HANDLE = 5,     // no such stream
    AUDIO_ERROR_FORMAT = 6,     // not a format the decoder reads (or 0 rate/channels)
    AUDIO_ERROR_INIT = 8,       // the output has not been initialised
    AUDIO_ERROR_ILLPARAM = 20,  // a parameter is out of range
    AUDIO_ERROR_NOTAVAIL = 37,  // not available on this kind of stream
    AUDIO_ERROR_DEVICE = 23,    // no sound device opened (the silent output plays instead)
    AUDIO_ERROR_ENDED = 45,     // a decode stream has no more data
};

// Devices for AudioInit.
enum : int {
    AUDIO_DEVICE_DEFAULT = -1,  // ALSA PCM "default"
    AUDIO_DEVICE_SILENT = 0,    // no sound: the clocked silent output
    AUDIO_DEVICE_FIRST = 1,     // the first card
};

// Stream flags.
enum : uint32_t {
    AUDIO_STREAM_LOOP = 0x4,             // wraps to the start at the end
    AUDIO_STREAM_DECODE = 0x200000,      // decode only: data is pulled with AudioChannelGetData
};

// AudioChannelGetData requests (otherwise the low bits are a byte count of 16-bit PCM,
// which is what decode streams deliver).
enum : uint32_t {
    AUDIO_DATA_FLOAT = 0x40000000,  // | byte count: float samples just played, interleaved
    AUDIO_DATA_FFT1024 = 0x80000001,  // 512 magnitudes of a 1024-frame FFT
    AUDIO_DATA_SAMPLES = AUDIO_DATA_FLOAT | 0x800,  // 512 floats
};

enum : uint32_t {
    AUDIO_FFT_FRAMES = 1024,
    AUDIO_FFT_BINS = 512,
};

struct AudioChannelInfo {
    uint32_t freq;   // Hz, the stream's native rate
    uint32_t chans;  // channel count
};

// Output. AudioInit opens a device (or the silent output for AUDIO_DEVICE_SILENT); when
// a device fails it returns false with AUDIO_ERROR_DEVICE, and the silent output is
// running in its place. A second AudioInit without AudioFree re-opens.
bool AudioInit(int device, uint32_t freq);
void AudioFree();
bool AudioIsSilent();  // true while the clocked silent output plays
// The clock the silent output keeps time by, in 100-ns units; null (the default) for the
// monotonic counter. The engine gives its own clock, so a replayed run reaches the same
// music time at the same frame.
using AudioClock = uint64_t (*)();
void AudioSetClock(AudioClock clock);
uint32_t AudioErrorGetCode();
// The sound library's reason when the last device failed to open, such as "cannot find
// card '0'"; "" when it gave none. Its messages never go to standard error.
std::string AudioErrorGetDeviceMessage();
void AudioSetUpdatePeriod(uint32_t ms);  // buffer length of a device; 0 = no automatic updates
bool AudioStart();  // the whole output plays
bool AudioPause();  // the whole output stops; positions hold

// Streams. Memory streams read from `data`, which must stay unchanged until the stream
// is freed. AudioStreamCreateFile reads `path` from disk and is meant for decode streams;
// it takes regular files only (a FIFO, a device or a folder fails with
// AUDIO_ERROR_FILEOPEN at once, without waiting for a writer).
// Sizes in headers that mean "to the end of the file" are read so: a CAF data chunk of
// size -1 (written by a streaming writer) and an AU data size past the end of the file.
// A played stream (not AUDIO_STREAM_DECODE) decodes its whole file at once and holds at
// most AUDIO_PLAY_MAX_BYTES of 16-bit samples (3 h 22 min of 44.1 kHz stereo, 3 h 6 min
// of 48 kHz stereo), in blocks of 2 MiB, never one large allocation. A file whose header
// states more fails with AUDIO_ERROR_MEM before decoding; one that decodes to more, as a
// small file of silence may, fails when its next block would pass the limit.
constexpr uint64_t AUDIO_PLAY_MAX_BYTES = uint64_t(1) << 31;
// Tests lower the limit; 0 restores AUDIO_PLAY_MAX_BYTES.
void AudioSetPlayLimit(uint64_t bytes);
uint32_t AudioStreamCreateMemory(const void* data, uint64_t length, uint32_t flags);
uint32_t AudioStreamCreateFile(const char* path, uint32_t flags);
bool AudioStreamFree(uint32_t stream);
bool AudioChannelPlay(uint32_t stream);
bool AudioChannelGetInfo(uint32_t stream, AudioChannelInfo* info);
bool AudioChannelIsActive(uint32_t stream);  // playing, or a decode stream with data left
// Bytes; UINT64_MAX on failure. A decode stream's length is what its file's header claims,
// which need not be what decodes; one that claims none fails with AUDIO_ERROR_NOTAVAIL.
uint64_t AudioChannelGetLength(uint32_t stream);
uint64_t AudioChannelGetPosition(uint32_t stream);  // bytes; UINT64_MAX on failure
bool AudioChannelSetPosition(uint32_t stream, uint64_t bytes);
double AudioChannelBytes2Seconds(uint32_t stream, uint64_t bytes);  // < 0 on failure
uint64_t AudioChannelSeconds2Bytes(uint32_t stream, double seconds);  // frame aligned
// The playing rate: 100 Hz up to 8 times the native rate, else AUDIO_ERROR_ILLPARAM.
bool AudioChannelSetFrequency(uint32_t stream, uint32_t freq);
uint32_t AudioChannelGetFrequency(uint32_t stream);  // 0 on failure
// Peaks of the last 20 ms played: left in the low word, right in the high word
// (mono: both), 0..32768; UINT32_MAX on failure.
uint32_t AudioChannelGetLevel(uint32_t stream);
// Returns the bytes written to `buffer`, or UINT32_MAX on failure:
// - AUDIO_DATA_FLOAT | n: n bytes of float samples ending at the position (just played);
// - AUDIO_DATA_FFT1024: 512 floats, bin k = |X_k| * 4 / 1024 of the 1024 frames ending at
//   the position (periodic Hann window, channels averaged). Decode streams consume the
//   next 1024 frames instead;
// - otherwise (decode streams only): up to n bytes of 16-bit PCM, consumed.
uint32_t AudioChannelGetData(uint32_t stream, void* buffer, uint32_t request);

// In-place magnitudes of 1024 windowed samples: out[k] = |X_k| * 4 / 1024, k < 512.
void AudioSpectrum1024(const float* samples, float* out);

}  // namespace Platform
