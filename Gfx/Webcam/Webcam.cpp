/*
 * Hands webcam frames from a capture callback to a caller that polls for them. One buffer holds a
 * single frame, so a frame not fetched in time is overwritten by the next. The requested size and
 * the delivered size are kept apart, because the device may deliver another size.
 */
#include "Gfx/Webcam/Webcam.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "Core/Basics/Assert.h"
#include "Core/Collections/Array.h"
#include "Core/Platform/Common/Log.h"
#include "Core/Platform/Linux/Common/Sync.h"
#include "Platform/VideoCapture/VideoCapture.h"

namespace {

Coord2u s_dims = {0, 0};       // asked for by start
Coord2u s_frameDims = {0, 0};  // of the frame held
TFArray<u8> s_frameBuffer;     // bottom row first, rows of s_frameDims.x x 3 bytes
std::atomic<u32> s_frameReady;

// Guards s_frameBuffer, s_frameDims and the writes of s_frameReady.
CCriticalSection& FrameLock() {
    static CCriticalSection s_frameLock;
    return s_frameLock;
}

void OnFrame(void*, const u8* pixels, uint32_t width, uint32_t height, uint32_t stride) {
    CCriticalSectionLock lock(FrameLock());
    const size_t rowBytes = size_t(width) * 3;
    // The buffer only grows; a smaller frame uses its front part, since row offsets come from the
    // current frame's width.
    if (s_frameBuffer.Count() < rowBytes * height)
        s_frameBuffer.SetCount(unsigned(rowBytes * height));
    for (u32 y = 0; y < height; ++y)
        memcpy(s_frameBuffer.Ptr() + (height - 1 - y) * rowBytes, pixels + size_t(y) * stride, rowBytes);
    s_frameDims = {width, height};
    s_frameReady.store(1);
}

}  // namespace

bool WebcamStart(const Coord2u& size) {
    // Set before the outcome is known, so WebcamGetSize reports this size even after a failed
    // start.
    s_dims = size;
    switch (Platform::VideoCaptureStart(size.x, size.y, OnFrame, nullptr)) {
    case Platform::VIDEO_CAPTURE_OK:
        return true;
    case Platform::VIDEO_CAPTURE_NO_DEVICE:
        LogWrite(LOG_TYPE_ERROR, "No video capture device!");
        return false;
    case Platform::VIDEO_CAPTURE_FAILED:
        break;
    }
    return false;
}

void WebcamStop() { Platform::VideoCaptureStop(); }

bool WebcamGetFrame(const Coord2u& dims, u32 pixelBytes, u8* pixels) {
    if (!ASSERT(dims.x >= s_dims.x && dims.y >= s_dims.y) || !ASSERT(pixelBytes == 3 || pixelBytes == 4))
        return false;
    if (!s_frameReady.load())
        return false;
    CCriticalSectionLock lock(FrameLock());
    // Clipping to the requested size, which dims covers, keeps the copy inside the caller's image.
    const u32 width = std::min(s_dims.x, s_frameDims.x), height = std::min(s_dims.y, s_frameDims.y);
    const size_t frameRow = size_t(s_frameDims.x) * 3;
    for (u32 y = 0; y < height; ++y) {
        // Undoes the flip made in OnFrame: y = 0 reads the last stored row.
        const u8* source = s_frameBuffer.Ptr() + (s_frameDims.y - 1 - y) * frameRow;
        u8* dest = pixels + size_t(y) * dims.x * pixelBytes;
        if (pixelBytes == 3) {
            memcpy(dest, source, size_t(width) * 3);
            continue;
        }
        for (u32 x = 0; x < width; ++x, dest += 4, source += 3) {
            memcpy(dest, source, 3);
            dest[3] = 0xFF;
        }
    }
    // Cleared while the lock is held, so a frame that arrives during the copy raises the flag
    // afterwards and isn't lost.
    s_frameReady.store(0);
    return true;
}

bool WebcamIsFrameReady() { return s_frameReady.load() != 0; }

Coord2u WebcamGetSize() { return s_dims; }
