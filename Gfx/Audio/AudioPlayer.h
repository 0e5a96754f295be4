// The music player: one piece of music at a time, from memory, on the audio output.
// Without a stream (before any load, after a failed load or a load of null) the player
// keeps time with a clock that Advance moves, so every time query works with and
// without music. Script thread only.
//
// Beside it, the sample cache the curve editor's timeline draws as a waveform.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"

constexpr unsigned AUDIO_PLAYER_BUFFER_FLOATS = 512;

class CAudioPlayer {
public:
    CAudioPlayer();
    ~CAudioPlayer();
    CAudioPlayer(const CAudioPlayer&) = delete;
    CAudioPlayer& operator=(const CAudioPlayer&) = delete;

    // Loads path (null: no music) paused at 0. The same file again changes nothing: the
    // same name, or one differing only in case that finds the same file (or names a stream
    // of the open package). Failures are logged and leave clock mode.
    void Load(const wchar* path);
    // Non-finite values are refused (false, nothing changes), not stored: a NaN or infinite
    // clock would poison every later time, so the script module raises for them instead.
    bool Advance(float dt);  // unless paused: clock += speed * dt
    bool SetTime(float t);   // negative becomes 0; a paused demo stays paused
    bool SetSpeed(float s);  // a rate the output refuses keeps the old rate, logged
    float GetTime();
    float GetLength();
    bool GetPaused() const { return m_paused != 0; }
    void SetPaused(bool paused);
    bool GetLooping() const { return m_looping != 0; }
    void SetLooping(bool looping) { m_looping = looping; }  // applies to the next load
    float GetSpeed() const { return m_speed; }
    float GetLevel();  // 0..1 for peaks up to 32768, of the last 20 ms played
    // The last 512 interleaved float samples played; without a stream the previous result.
    const float* GetSamples();
    // 512 FFT magnitudes of the last 1024 frames, bin 0 first; without a stream the
    // previous result.
    const float* GetSpectrum();

private:
    u32 m_frequency = 0;  // the stream's native rate, Hz
    u32 m_initialised = 0;
    TFArray<u8> m_fileData;  // the stream plays from here: unchanged while it exists
    TFArray<wchar> m_fileName;  // with its NUL
    u32 m_looping = 0;
    u32 m_paused = 1;
    float m_clock = 0.0f;
    float m_samples[AUDIO_PLAYER_BUFFER_FLOATS] = {};
    float m_spectrum[AUDIO_PLAYER_BUFFER_FLOATS] = {};
    float m_speed = 1.0f;
    u32 m_stream = 0;
};

// The single player, built by AudioStartup; freed at exit.
CAudioPlayer& AudioPlayer();
// Start-up step: the player, then its sample cache.
void AudioStartup();

// The player's state, for the curve editor window and its timeline.
u32 AudioIsPaused();
float AudioGetSpeed();
float AudioGetTime();
void AudioSetPaused(u32 paused);
void AudioSetSpeed(float speed);
void AudioSetTime(float t);

// ---- Decoding a file ------------------------------------------------------------------

// Memory is sized by what decodes, never by what a header states: a header may state any
// length. A stated length past a limit refuses the file before decoding (a header that
// overstates is refused too); one that understates, or states none, is stopped where its
// decode passes the limit. Decoding looks for a quit signal once per mebibyte of 16-bit
// samples, from the second on (QuitSignal.h): a quit stops it, and QuitStopped tells.
enum AudioFileResult {
    AUDIO_FILE_OK = 0,
    AUDIO_FILE_UNREADABLE = 1,  // cannot be opened (not a regular file) or decoded
    AUDIO_FILE_NOT_STEREO = 2,  // the picture needs two channels
    AUDIO_FILE_TOO_LONG = 3,    // states or decodes to more than the limit given
    AUDIO_FILE_STOPPED = 4,     // a quit signal came while decoding
};

// The most samples the cache holds, all files together: half of what one allocation
// may be, so that the array's growth room stays within it too (50 min 43 s of 44.1 kHz
// stereo).
constexpr unsigned AUDIO_SAMPLE_CACHE_MAX = MAX_ALLOC / sizeof(float) / 2;

// Appends |sample| / 32768 of every 16-bit sample of the file at path (read from disk),
// channels interleaved, to *samples, and gives the file's rate and channel count. When
// *samples would pass maxCount elements (AUDIO_FILE_TOO_LONG) or the decode stops
// (AUDIO_FILE_STOPPED), it is left as it was.
AudioFileResult AudioDecodeMagnitudes(const wchar* path, TFArray<float>* samples, unsigned maxCount, u32* freq,
                                      u32* chans);

// ---- Sample cache ----------------------------------------------------------------------

// Appends the magnitudes of the file at path (AudioDecodeMagnitudes) to the cache, and sets
// the cached length from the total count with this file's rate and channels. A file that
// cannot be read, or that would fill the cache past AUDIO_SAMPLE_CACHE_MAX, logs one error
// and changes nothing; so does a decode stopped by a quit signal, without a line.
AudioFileResult AudioCacheSamples(const wchar* path);
unsigned AudioSampleCacheCount();
float AudioSampleCacheLength();  // seconds
// The largest cached magnitude in the window of w seconds (at 44100 per second, 1 to
// 1024 samples) from time t; 0 outside the cached length.
float AudioGetSamplePeak(float t, float w);

// ---- Spectrum picture ------------------------------------------------------------------

constexpr unsigned AUDIO_IMAGE_WIDTH = 512;
// The most rows a picture has: its pixels within a quarter of what one allocation may be,
// as the picture is held twice and encoded besides (101 min 26 s at 44.1 kHz).
constexpr unsigned AUDIO_IMAGE_MAX_ROWS = MAX_ALLOC / (AUDIO_IMAGE_WIDTH * sizeof(u32)) / 4;

// The spectrum picture of a stereo file: Open, so that the caller may weigh the rows its
// header states before anything decodes, then Render.
class CAudioImage {
public:
    CAudioImage() = default;
    ~CAudioImage();
    CAudioImage(const CAudioImage&) = delete;
    CAudioImage& operator=(const CAudioImage&) = delete;

    // Opens the file at path (read from disk): AUDIO_FILE_UNREADABLE, AUDIO_FILE_NOT_STEREO.
    AudioFileResult Open(const wchar* path);
    // The rows the header's length gives (one per 1024 frames, plus one); 0 when it states
    // none. Only a claim: the picture has the rows that decode.
    unsigned StatedRows() const { return m_statedRows; }
    // Renders the opened file into ARGB pixels, 512 wide, one row per 1024 frames decoded
    // plus one (*height rows): colours the spectrum at gains 512, 128 and 16, alpha a
    // loudness bar. More than maxRows rows, stated or decoded, is AUDIO_FILE_TOO_LONG.
    AudioFileResult Render(TFArray<u32>* pixels, unsigned* height, unsigned maxRows = AUDIO_IMAGE_MAX_ROWS);

private:
    u32 m_stream = 0;
    unsigned m_statedRows = 0;
};

// Open and Render in one call.
AudioFileResult AudioRenderImage(const wchar* path, TFArray<u32>* pixels, unsigned* height,
                                 unsigned maxRows = AUDIO_IMAGE_MAX_ROWS);
