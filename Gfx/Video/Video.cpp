#include "Gfx/Video/Video.h"

#include <fcntl.h>

#include <cerrno>
#include <cmath>
#include <vector>

#include "Core/Platform/Common/Log.h"
#include "Core/Platform/Linux/Common/Env.h"
#include "Platform/AviFile/AviCodec.h"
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
    CAviVideoDecoder m_decoder;
    bool m_hasDecoder = false;
    u32 m_length = 0;  // frames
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
    if (!m_decoder.Open(m_stream)) {
        LogWrite(LOG_TYPE_ERROR, u"AVIStreamGetFrameOpen failed for '%s'", path);
        return true;
    }
    m_hasDecoder = true;
    m_dims = {m_decoder.Width(), m_decoder.Height()};
    m_length = m_stream.FrameCount();
    return true;
}

const u8* CVideo::GetFrame(float seconds) {
    if (!m_hasDecoder || !(seconds >= 0))
        return nullptr;
    const double ms = std::floor(double(seconds) * 1000.0);
    if (ms >= VIDEO_MAX_MILLISECONDS)
        return nullptr;
    const AviStreamHeader& h = m_stream.Header();
    const unsigned __int128 sample = (unsigned __int128)(u64(ms)) * h.rate / (u64(h.scale) * 1000);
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
