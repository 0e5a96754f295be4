#include "Gfx/Video/Video.h"

#include <fcntl.h>

#include <cerrno>
#include <cmath>
#include <vector>

#include "Core/Platform/Common/Log.h"
#include "Core/Platform/Linux/Common/Env.h"
#include "Platform/AviFile/AviFile.h"
#include "Services/Handle/RefObject.h"

using namespace Platform;

namespace {

// Beyond 2^53 ms a time no longer counts whole milliseconds.
constexpr double VIDEO_MAX_MILLISECONDS = 9007199254740992.0;

class CVideo final : public CRefObject {
public:
    // False, with damage set, for a damaged file; a file that is merely unreadable is logged.
    bool Open(const wchar* path, const char** damage);
    const u8* GetFrame(float seconds);
    float GetLength() const;

    Coord2u m_dims = {0, 0};

private:
    CAviFileReader m_stream;
    CAviFrameDecoder m_decoder;
    bool m_hasDecoder = false;
    u32 m_length = 0;  // frames
    std::vector<u8> m_chunk;
};

bool CVideo::Open(const wchar* path, const char** damage) {
    char system[MAX_PATH_CHARS * 3];
    if (!PlatformPathToSystem(path, system, sizeof(system))) {
        LogWrite(LOG_TYPE_ERROR, u"Failed to load video '%s' 0x%08x", path, u32(ENAMETOOLONG));
        return true;
    }
    const int fd = open(system, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        LogWrite(LOG_TYPE_ERROR, u"Failed to load video '%s' 0x%08x", path, u32(errno));
        return true;
    }
    if (const char* error = m_stream.OpenDescriptor(fd)) {
        if (error != AVI_ERROR_NO_VIDEO) {
            *damage = error;
            return false;
        }
        LogWrite(LOG_TYPE_ERROR, u"Failed to load video '%s' 0x%08x", path, 0u);
        return true;
    }
    if (!m_decoder.Open(m_stream.Format())) {
        LogWrite(LOG_TYPE_ERROR, u"AVIStreamGetFrameOpen failed for '%s'", path);
        return true;
    }
    m_hasDecoder = true;
    const AviBitmapInfo& format = m_stream.Format();
    m_dims = {u32(format.width), u32(format.height < 0 ? -i64(format.height) : format.height)};
    m_length = m_stream.FrameCount();
    return true;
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
    if (sample >= m_length || !m_stream.ReadFrame(u32(sample), &m_chunk))
        return nullptr;
    const u8* dib = m_decoder.Decode(m_chunk.data(), m_chunk.size());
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

Handle VideoCreate(const wchar* path, const char** damage) {
    CVideo* video = new CVideo;
    if (!video->Open(path, damage)) {
        delete video;
        return nullptr;
    }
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
