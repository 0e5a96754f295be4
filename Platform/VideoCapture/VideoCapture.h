// Video capture on V4L2 (through libv4l2, which converts what a device offers into
// BGR24), in place of DirectShow's capture graph: the first /dev/video* node that can
// capture and stream, memory-mapped buffers and one capture thread that hands over each
// frame. One capture per process.
//
// The fake source, chosen when the environment variable CORVANE_FAKE_WEBCAM is set (only
// tests set it), runs a thread that delivers the test pattern below every 10 ms at the
// asked size: pixel (x, y), counted from the top row, is blue x & 0xFF, green y & 0xFF,
// red VIDEO_CAPTURE_FAKE_RED.
#pragma once

#include <cstdint>

namespace Platform {

constexpr uint8_t VIDEO_CAPTURE_FAKE_RED = 0x80;

// One frame on the capture thread: height rows of width blue-green-red pixels, top row
// first, rows `stride` bytes apart; valid during the call only.
using VideoCaptureProc = void (*)(void* user, const uint8_t* pixels, uint32_t width, uint32_t height,
                                  uint32_t stride);

enum VideoCaptureResult : uint32_t {
    VIDEO_CAPTURE_OK = 0,
    VIDEO_CAPTURE_NO_DEVICE = 1,  // no node can capture and stream
    VIDEO_CAPTURE_FAILED = 2,     // the device refused BGR24, buffers or streaming
};

// Starts capturing at (about) the asked size: a device may choose another size, which the
// frames then have. A capture already running is stopped first.
VideoCaptureResult VideoCaptureStart(uint32_t width, uint32_t height, VideoCaptureProc proc, void* user);
// Stops the capture thread, waiting until it has ended; nothing happens when none runs.
void VideoCaptureStop();

}  // namespace Platform
