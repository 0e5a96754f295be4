// The sound device under the output: an ALSA PCM, 16-bit stereo. Only Audio.cpp uses it.
#pragma once

#include <cstdint>

namespace Platform {

struct AudioDevice;

// Opens the PCM named `name` ("default", "plughw:0,0", ...) with a buffer of about
// `bufferMs`; null when it does not open or refuses the format. The sound library's own
// messages never reach standard error: the first of a failed open is kept for
// AudioErrorGetDeviceMessage (Audio.h).
AudioDevice* AudioDeviceOpen(const char* name, uint32_t rate, uint32_t bufferMs);
// Writes `frames` interleaved stereo frames; blocks while the device buffer is full.
// False when the device failed beyond recovery.
bool AudioDeviceWrite(AudioDevice* device, const int16_t* samples, uint32_t frames);
void AudioDeviceClose(AudioDevice* device);

}  // namespace Platform
