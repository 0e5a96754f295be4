/*
 * Plays 16-bit stereo through an ALSA PCM using blocking writes. A handler installed once, before
 * the first open, diverts the library's messages into one mutex-guarded record shared by the
 * process. Each open clears the first message and, on failure, copies it to where
 * AudioErrorGetDeviceMessage reads it.
 */
#include "Platform/Audio/AudioDevice.h"
#include "Platform/Audio/Audio.h"

#include <alsa/asoundlib.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace Platform {

struct AudioDevice {
    snd_pcm_t* pcm;
};

namespace {

// What the sound library says, in place of its printing to standard error: the first
// message since the open began.
struct Messages {
    std::mutex mutex;
    std::string first;
    std::string lastFailure;
};

Messages& TheMessages() {
    static Messages messages;
    return messages;
}

void KeepMessage(const char*, int, const char*, int, const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    Messages& m = TheMessages();
    std::lock_guard<std::mutex> lock(m.mutex);
    if (m.first.empty())
        m.first = text;
}

AudioDevice* Open(const char* name, uint32_t rate, uint32_t bufferMs) {
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, name, SND_PCM_STREAM_PLAYBACK, 0) < 0)
        return nullptr;
    // Zero falls back to 100 ms, which gives 100000 microseconds.
    unsigned latencyUs = (bufferMs ? bufferMs : 100) * 1000u;
    // The 1 after the rate lets the library resample when the hardware lacks that rate.
    if (snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 2, rate, 1,
                           latencyUs) < 0) {
        snd_pcm_close(pcm);
        return nullptr;
    }
    return new AudioDevice{pcm};
}

}  // namespace

AudioDevice* AudioDeviceOpen(const char* name, uint32_t rate, uint32_t bufferMs) {
    static std::once_flag installed;
    std::call_once(installed, [] { snd_lib_error_set_handler(KeepMessage); });
    Messages& m = TheMessages();
    {
        std::lock_guard<std::mutex> lock(m.mutex);
        m.first.clear();
    }
    // The lock is released by now: KeepMessage takes the same non-recursive mutex during the open
    // and would deadlock.
    AudioDevice* device = Open(name, rate, bufferMs);
    std::lock_guard<std::mutex> lock(m.mutex);
    // A successful open leaves the previous failure's reason in place.
    if (!device)
        m.lastFailure = m.first;
    return device;
}

std::string AudioErrorGetDeviceMessage() {
    Messages& m = TheMessages();
    std::lock_guard<std::mutex> lock(m.mutex);
    return m.lastFailure;
}

bool AudioDeviceWrite(AudioDevice* device, const int16_t* samples, uint32_t frames) {
    while (frames > 0) {
        snd_pcm_sframes_t n = snd_pcm_writei(device->pcm, samples, frames);
        if (n < 0) {
            // An underrun or a suspend: recover once, else give up.
            if (snd_pcm_recover(device->pcm, int(n), 1) < 0)
                return false;
            continue;
        }
        // A write may be partial, and n counts frames of two samples: 300 taken of 1000 advances
        // 600 samples and leaves 700 frames.
        samples += n * 2;
        frames -= uint32_t(n);
    }
    return true;
}

void AudioDeviceClose(AudioDevice* device) {
    if (!device)
        return;
    // Blocks until the queued frames have played, so the end of the sound is not cut off.
    snd_pcm_drain(device->pcm);
    snd_pcm_close(device->pcm);
    delete device;
}

}  // namespace Platform
