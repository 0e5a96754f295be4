#include "Gfx/Video/Video.h"

#include <fcntl.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

#include "Core/Platform/Common/Log.h"
#include "Core/Platform/Linux/Common/Env.h"
#include "Core/Platform/Linux/Common/File.h"
#include "Platform/AviFile/AviCodec.h"
#include "Platform/AviFile/AviFile.h"
#include "Services/Handle/RefObject.h"

using namespace Platform;

namespace {

// The codes logged for a file the reader refuses: AVIFile's "no data" for a file with
// no video stream, and "bad format" for one it cannot parse; system errors log errno.
constexpr u32 VIDEO_ERROR_BAD_FORMAT = 0x80044066;
constexpr u32 VIDEO_ERROR_NO_DATA = 0x8004406F;

// The path as the system writes it.
void Fail(const char* path, u32 code, const char* reason) {
    LogWrite(LOG_TYPE_ERROR, "Failed to load video '%s' 0x%08x: %s", path, code, reason);
}

// Beyond 2^53 ms a time no longer counts whole milliseconds.
constexpr double VIDEO_MAX_MILLISECONDS = 9007199254740992.0;

class CVideo final : public CRefObject {
public:
    // A file that cannot be read (missing, a folder, damaged, not AVI) is logged and
    // leaves the reader without frames.
    void Open(const wchar* path);
    const u8* GetFrame(float seconds);
    float GetLength() const;

    Coord2u m_dims = {0, 0};

private:
    CAviFileReader m_stream;
    CAviVideoDecoder m_decoder;
    bool m_hasDecoder = false;
    u32 m_length = 0;  // frames
};

void CVideo::Open(const wchar* path) {
    char system[MAX_PATH_CHARS * 3];
    if (!PlatformPathToSystem(path, system, sizeof(system))) {
        LogWrite(LOG_TYPE_ERROR, u"Failed to load video '%s' 0x%08x: %S", path, u32(ENAMETOOLONG),
                 strerror(ENAMETOOLONG));
        return;
    }
    // A FIFO opens at once (and is refused as no file) rather than waiting for a writer.
    const int fd = PlatformOpenNoWait(system, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        Fail(system, u32(errno), strerror(errno));
        return;
    }
    if (const char* error = m_stream.OpenDescriptor(fd)) {
        Fail(system, error == AVI_ERROR_NO_VIDEO ? VIDEO_ERROR_NO_DATA : VIDEO_ERROR_BAD_FORMAT, error);
        return;
    }
    if (!m_decoder.Open(m_stream)) {
        LogWrite(LOG_TYPE_ERROR, "AVIStreamGetFrameOpen failed for '%s'", system);
        return;
    }
    m_hasDecoder = true;
    m_dims = {m_decoder.Width(), m_decoder.Height()};
    m_length = m_stream.FrameCount();
}

const u8* CVideo::GetFrame(float seconds) {
    if (!m_hasDecoder || !(seconds >= 0))
        return nullptr;
    // Whole milliseconds of the single-precision product: a script's frame time i / 25
    // gives 0.12f * 1000 = 120, where the double product 119.99... floors a frame early.
    const float ms = std::floor(seconds * 1000.0f);
    if (double(ms) >= VIDEO_MAX_MILLISECONDS)
        return nullptr;
    // The frame shown at that millisecond: the last whose start, counted in whole
    // milliseconds as the length is, is not after it (frame 1 of 24 per second starts at
    // 41 ms, not 42).
    const AviStreamHeader& h = m_stream.Header();
    const unsigned __int128 sample =
        ((unsigned __int128)(u64(ms) + 1) * h.rate - 1) / (u64(h.scale) * 1000);
    if (sample >= m_length)
        return nullptr;
    const u8* dib = m_decoder.Frame(m_stream, u32(sample));
    return dib ? dib + AVI_BITMAP_INFO_BYTES : nullptr;
}

float CVideo::GetLength() const {
    if (!m_hasDecoder)
        return 0;
    const AviStreamHeader& h = m_stream.Header();
    const u64 ms = u64(m_length) * h.scale * 1000 / h.rate;
    return float(double(ms) / 1000.0);
}

constexpr u32 VIDEO_KEY = HANDLE_KEY_ANY;

CVideo* Get(Handle video) { return static_cast<CVideo*>(HandleGetObject(video, VIDEO_KEY)); }

}  // namespace

Handle VideoCreate(const wchar* path) {
    CVideo* video = new CVideo;
    video->Open(path);
    return HandleCreate(video, "HVideo", VIDEO_KEY);
}

Coord2u VideoGetDims(Handle video) {
    CVideo* v = Get(video);
    return v ? v->m_dims : Coord2u{0, 0};
}

const u8* VideoGetFrame(Handle video, float seconds) {
    CVideo* v = Get(video);
    return v ? v->GetFrame(seconds) : nullptr;
}

u32 VideoGetStride(Handle video) { return u32(AviDibStride(VideoGetDims(video).x, 24)); }

float VideoGetLength(Handle video) {
    CVideo* v = Get(video);
    return v ? v->GetLength() : 0;
}
