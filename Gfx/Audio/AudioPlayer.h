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

// ---- Sample cache ----------------------------------------------------------------------

// Appends |sample| / 32768 of every 16-bit sample of the file at path (read from disk),
// channels interleaved, and sets the cached length from the total count with this file's
// rate and channels. An unreadable file logs one error and changes nothing.
bool AudioCacheSamples(const wchar* path);
unsigned AudioSampleCacheCount();
float AudioSampleCacheLength();  // seconds
// The largest cached magnitude in the window of w seconds (at 44100 per second, 1 to
// 1024 samples) from time t; 0 outside the cached length.
float AudioGetSamplePeak(float t, float w);

// ---- Spectrum picture ------------------------------------------------------------------

constexpr unsigned AUDIO_IMAGE_WIDTH = 512;

enum AudioImageResult {
    AUDIO_IMAGE_OK = 0,
    AUDIO_IMAGE_UNREADABLE = 1,  // cannot be opened or decoded
    AUDIO_IMAGE_NOT_STEREO = 2,  // the picture needs two channels
};

// Renders the file at path into ARGB pixels, 512 wide, one row per 1024 stereo frames
// plus one: colours the spectrum at gains 512, 128 and 16, alpha a loudness bar. Rows the
// decoder never reaches are zero.
AudioImageResult AudioRenderImage(const wchar* path, TFArray<u32>* pixels, unsigned* height);
