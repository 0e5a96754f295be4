#include "Gfx/Video/AviWriter.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Core/Basics/Str.h"
#include "Core/Collections/Array.h"
#include "Core/Platform/Common/Log.h"
#include "Core/Platform/Linux/Common/Env.h"
#include "Core/Platform/Linux/Common/Sync.h"
#include "Gfx/Video/PackPixels.h"
#include "Platform/AviFile/AviCodec.h"
#include "Services/File/FileReplace.h"

using namespace Platform;

namespace {

// Names are system bytes; their limits count characters as the engine does (UTF-16 units,
// a byte that is not UTF-8 one unit), at most 3 bytes each.
constexpr unsigned AVI_WRITER_NAME_BYTES = 3 * MAX_PATH_CHARS;
constexpr u32 AVI_WRITER_SCALE = 10000;  // four decimals of the frame rate survive
// The rates whose rate field (x 10000, rounded) is 1 or more and fits 32 bits, and the
// sides the stream header's 16-bit frame rectangle holds.
constexpr float AVI_WRITER_MIN_RATE = 0.0001f;
constexpr float AVI_WRITER_MAX_RATE = 429496.0f;
constexpr i32 AVI_WRITER_MAX_SIDE = 0x7FFF;

std::atomic<u64> s_partLimit{AVI_WRITER_PART_LIMIT};

// The engine form of a system name, when it holds the name whole in MAX_PATH_CHARS units
// with the terminator (each byte comes back from it).
bool WidenWhole(const char* name, wchar (&wide)[MAX_PATH_CHARS]) {
    StrSystemNameToUtf16(wide, name, MAX_PATH_CHARS);
    return StrUtf16SystemNameBytes(wide) == strlen(name);
}

bool SidesFit(i32 width, i32 height) {
    return width >= 1 && height >= 1 && width <= AVI_WRITER_MAX_SIDE && height <= AVI_WRITER_MAX_SIDE;
}

// Why no stream can be made at that rate and size, or null. The rate is written with the
// digits that tell floats apart, so that one refused never reads as within the range.
const char* StreamRefusal(float rate, i32 width, i32 height, char (&why)[96]) {
    if (!(rate >= AVI_WRITER_MIN_RATE && rate <= AVI_WRITER_MAX_RATE)) {
        StrPrintf(why, sizeof(why), "%.9g frames a second is not a rate from %g to %g", double(rate),
                  double(AVI_WRITER_MIN_RATE), double(AVI_WRITER_MAX_RATE));
        return why;
    }
    if (!SidesFit(width, height)) {
        StrPrintf(why, sizeof(why), "a %d x %d frame is not 1 to %d pixels a side", width, height, AVI_WRITER_MAX_SIDE);
        return why;
    }
    return nullptr;
}

}  // namespace

struct CAviWriterState {
    CCriticalSection lock;
    CAviFileWriter file;
    AviWaveFormat audioFormat = {};
    char baseName[AVI_WRITER_NAME_BYTES] = {};  // the name given without its extension
    char partName[AVI_WRITER_NAME_BYTES + 24] = {};  // of the open part, for error lines
    char target[PATH_MAX] = {};                      // the open part's system path
    char temp[PATH_MAX + 32] = {};                   // the file it is written to until it closes
    i32 partNumber = 0;
    u32 compressor = 0;
    i32 quality = 0;
    u64 bytesInPart = 0;
    CAviEncoder encoder;  // open while a part is recorded with a codec
    TFArray<u8> buffer;   // one frame, converted from an image
    bool open = false;
    bool failed = false;  // a write of the open part failed: it does not take its name
    bool videoFormatSet = false;
};

void AviWriterTestSetPartLimit(u64 bytes) { s_partLimit.store(bytes); }

CAviWriter::CAviWriter() : m_state(new CAviWriterState) {}

CAviWriter::~CAviWriter() {
    Close();
    delete m_state;
}

bool CAviWriter::Begin(const char* name, float rate, u32 compressor, i32 quality, i32 width, i32 height) {
    CCriticalSectionLock lock(m_state->lock);
    Close();
    m_frameRate = rate;
    m_width = width;
    m_height = height;
    m_frameIndex = 0;
    m_audioPosition = 0;
    char why[96];
    if (StreamRefusal(rate, width, height, why)) {
        LogWrite(LOG_TYPE_ERROR, "Error: cannot record '%s': %s", name, why);
        return false;
    }
    // A name cut to fit would record over another file.
    wchar wide[MAX_PATH_CHARS];
    if (!WidenWhole(name, wide)) {
        LogWrite(LOG_TYPE_ERROR, "Error: cannot record '%s': the name is longer than %u characters", name,
                 MAX_PATH_CHARS - 1);
        return false;
    }
    char* base = m_state->baseName;
    const size_t length = strlen(name);
    memcpy(base, name, length + 1);
    // The extension goes: a '.' found before any folder separator, scanning back (neither
    // byte is ever part of another character).
    for (size_t i = length; i-- > 0;) {
        if (base[i] == '/' || base[i] == '\\')
            break;
        if (base[i] == '.') {
            base[i] = 0;
            break;
        }
    }
    m_state->partNumber = 1;
    m_state->compressor = compressor;
    m_state->quality = quality;
    m_state->open = false;
    m_state->videoFormatSet = false;
    return OpenPart();
}

void CAviWriter::SetSize(i32 width, i32 height) {
    CCriticalSectionLock lock(m_state->lock);
    if (m_state->videoFormatSet || !SidesFit(width, height))
        return;
    m_width = width;
    m_height = height;
}

bool CAviWriter::OpenPart() {
    CCriticalSectionLock lock(m_state->lock);
    CAviWriterState& s = *m_state;
    s.bytesInPart = 0;
    s.failed = false;
    // The part's name is the bytes given with its number; one that the engine or the
    // file system cannot hold fails before anything is asked or written.
    wchar wide[MAX_PATH_CHARS];
    char system[sizeof(s.target)];
    struct stat status;
    snprintf(s.partName, sizeof(s.partName), "%s.%02d.avi", s.baseName, s.partNumber);
    if (!WidenWhole(s.partName, wide) ||
        !PlatformFullPathToSystem(wide, system, sizeof(system), PLATFORM_PATH_NEW_NAME) ||
        (lstat(system, &status) != 0 && errno == ENAMETOOLONG)) {
        LogWrite(LOG_TYPE_ERROR, "Error: cannot record '%s': the name is too long", s.partName);
        Close();
        return false;
    }
    if (s.compressor == AVI_WRITER_ASK && !AskCompressor()) {
        Close();
        return false;
    }
    const u32 handler = s.compressor ? s.compressor : AVI_HANDLER_DIB;
    // A part that cannot be written (a read-only folder, a file the user may not write).
    auto cannotWrite = [&] {
        LogWrite(LOG_TYPE_ERROR, "Error: cannot record '%s': %s", s.partName, FileReplaceWhy(errno));
        Close();
        return false;
    };
    if (!AviCodecFindFourcc(handler)) {
        const char code[5] = {char(handler), char(handler >> 8), char(handler >> 16), char(handler >> 24), 0};
        LogWrite(LOG_TYPE_ERROR, "Error: cannot record '%s': the codec '%s' is not installed (there are %s)",
                 s.partName, code, AviCodecNames().c_str());
        Close();
        return false;
    }
    // The codec takes the frame size and rate now, so that one it refuses fails Begin.
    if (handler != AVI_HANDLER_DIB && m_width > 0 && m_height > 0 && !OpenEncoder()) {
        Close();
        return false;
    }
    // The part is written beside its name and takes it when it closes: until then an
    // older file of that name stays, and a killed recording leaves its frames beside it
    // (removed by the next recording of that name).
    if (!FileReplaceBegin(system, s.target, sizeof(s.target), s.temp, sizeof(s.temp)))
        return cannotWrite();
    if (!s.file.Open(s.temp)) {
        const int error = errno;
        FileReplaceAbandon(s.temp, s.target);
        errno = error;
        return cannotWrite();
    }
    s.open = true;
    if (!s.file.CreateVideoStream(VideoHeader(), "Video")) {
        Close();
        return false;
    }
    return true;
}

bool CAviWriter::AskCompressor() {
    CAviWriterState& s = *m_state;
    // A codec named by the user's setting is used without asking.
    if (const char* name = getenv("CORVANE_AVI_CODEC"); name && *name) {
        const AviCodecInfo* codec = AviCodecFind(name);
        if (!codec) {
            LogWrite(LOG_TYPE_ERROR, "Error: CORVANE_AVI_CODEC names '%s', not a codec to record with (there are %s)",
                     name, AviCodecNames().c_str());
            return false;
        }
        s.compressor = codec->fourcc;
        return true;
    }
    // The choice confirmed is kept for the later parts of the recording; with no dialog
    // to show (no display), frames are stored uncompressed.
    u32 fourcc = AVI_HANDLER_DIB;
    int quality = 100;
    switch (AviSaveOptions(&fourcc, &quality)) {
    case AVI_SAVE_OPTIONS_CANCELLED:
        return false;
    case AVI_SAVE_OPTIONS_CONFIRMED:
        s.compressor = fourcc;
        s.quality = quality;
        return true;
    case AVI_SAVE_OPTIONS_NOT_SHOWN:
        break;
    }
    s.compressor = AVI_HANDLER_DIB;
    s.quality = 100;
    return true;
}

u32 CAviWriter::Handler() const { return m_state->compressor ? m_state->compressor : AVI_HANDLER_DIB; }

bool CAviWriter::OpenEncoder() {
    CAviWriterState& s = *m_state;
    const AviStreamHeader header = VideoHeader();
    if (const char* error = s.encoder.Open(Handler(), s.quality, m_width, m_height, header.rate, header.scale)) {
        LogWrite(LOG_TYPE_ERROR, "Error: cannot record '%s' in %dx%d with %s: %s", s.partName, m_width, m_height,
                 AviCodecFindFourcc(Handler())->name, error);
        return false;
    }
    return true;
}

AviStreamHeader CAviWriter::VideoHeader() const {
    AviStreamHeader header = {};
    header.type = AVI_STREAM_VIDEO;
    header.handler = Handler() == AVI_HANDLER_DIB ? 0 : Handler();
    header.scale = AVI_WRITER_SCALE;
    header.rate = u32(m_frameRate * float(AVI_WRITER_SCALE) + 0.5f);
    header.suggestedBufferSize = Stride() * u32(m_height);
    header.right = i16(m_width);
    header.bottom = i16(m_height);
    return header;
}

bool CAviWriter::SetVideoFormat() {
    CCriticalSectionLock lock(m_state->lock);
    CAviWriterState& s = *m_state;
    if (!s.open)
        return false;
    if (Handler() != AVI_HANDLER_DIB && !s.encoder.IsOpen() && !OpenEncoder()) {
        Close();
        return false;
    }
    const std::vector<uint8_t> extra = s.encoder.IsOpen() ? s.encoder.Extra() : std::vector<uint8_t>();
    if (!s.file.SetVideoFormat(VideoHeader(), VideoFormat(), extra.data(), u32(extra.size()))) {
        Close();
        return false;
    }
    m_frameIndex = 0;
    s.videoFormatSet = true;
    return true;
}

AviBitmapInfo CAviWriter::VideoFormat() const {
    AviBitmapInfo format = {};
    format.size = AVI_BITMAP_INFO_BYTES;
    format.width = m_width;
    format.height = m_height;
    format.planes = 1;
    format.bitCount = 24;
    format.compression = Handler() == AVI_HANDLER_DIB ? AVI_BI_RGB : Handler();
    format.sizeImage = Handler() == AVI_HANDLER_DIB ? Stride() * u32(m_height) : u32(m_width) * u32(m_height) * 3;
    return format;
}

u32 CAviWriter::Stride() const { return u32(AviDibStride(u32(m_width), 24)); }

u8* CAviWriter::FrameBuffer() {
    TFArray<u8>& buffer = m_state->buffer;
    const u32 bytes = Stride() * u32(m_height);
    if (buffer.Count() < bytes) {
        buffer.SetCount(bytes);
        memset(buffer.Ptr(), 0, bytes);  // row padding stays 0
    }
    return buffer.Ptr();
}

bool CAviWriter::WriteFrame(const void* frame) {
    CCriticalSectionLock lock(m_state->lock);
    const size_t rowBytes = size_t(m_width) * 3;
    if (!m_width || !m_height || Stride() == rowBytes)
        return WriteDib(frame);
    // Stored rows are padded to 4 bytes.
    u8* dib = FrameBuffer();
    for (i32 y = 0; y < m_height; ++y)
        memcpy(dib + size_t(y) * Stride(), static_cast<const u8*>(frame) + y * rowBytes, rowBytes);
    return WriteDib(dib);
}

bool CAviWriter::WriteDib(const void* dib) {
    CCriticalSectionLock lock(m_state->lock);
    CAviWriterState& s = *m_state;
    if (m_frameIndex == 0 && !s.videoFormatSet && (!m_width || !m_height || !SetVideoFormat()))
        return false;
    if (!s.videoFormatSet || !s.open)
        return false;
    if (s.bytesInPart >= s_partLimit.load()) {
        const bool hadAudio = s.file.HasAudioStream();
        // The part ends; the frame being written (perhaps the conversion buffer) stays.
        ClosePart();
        ++s.partNumber;
        if (!OpenPart() || !SetVideoFormat() || (hadAudio && !SetAudioFormat(s.audioFormat)))
            return false;
    }
    ++m_frameIndex;
    const bool written = s.encoder.IsOpen() ? s.encoder.Encode(static_cast<const u8*>(dib), Stride(), PacketSink())
                                            : PacketSink()(static_cast<const u8*>(dib), Stride() * u32(m_height), true);
    if (!written) {
        LogWrite(LOG_TYPE_ERROR, "Error: cannot write a frame to the video file '%s'", s.partName);
        s.failed = true;
        Close();
        return false;
    }
    return true;
}

bool CAviWriter::WriteImage(const void* pixels, u32 pitch, u32 imageWidth, u32 imageHeight, bool packed32) {
    CCriticalSectionLock lock(m_state->lock);
    const u32 width = u32(m_width), height = u32(m_height);
    if (!width || !height || imageWidth < width || imageHeight < height)
        return false;
    u8* dib = FrameBuffer();
    // The image is stored top row first; frames are bottom row first.
    for (u32 y = 0; y < height; ++y) {
        const u8* source = static_cast<const u8*>(pixels) + size_t(height - 1 - y) * pitch;
        u8* dest = dib + size_t(y) * Stride();
        if (packed32)
            PackPixels32To24(dest, source, width);
        else
            memcpy(dest, source, size_t(width) * 3);
    }
    return WriteDib(dib);
}

bool CAviWriter::WriteImage32(const void* pixels, u32 pitch, u32 imageWidth, u32 imageHeight) {
    return WriteImage(pixels, pitch, imageWidth, imageHeight, true);
}

bool CAviWriter::WriteImage24(const void* pixels, u32 pitch, u32 imageWidth, u32 imageHeight) {
    return WriteImage(pixels, pitch, imageWidth, imageHeight, false);
}

void CAviWriter::StoreAudioFormat(const AviWaveFormat& format) {
    CCriticalSectionLock lock(m_state->lock);
    m_state->audioFormat = format;
}

bool CAviWriter::SetAudioFormat(const AviWaveFormat& format) {
    CCriticalSectionLock lock(m_state->lock);
    CAviWriterState& s = *m_state;
    if (!s.open)
        return false;
    AviStreamHeader header = {};
    header.type = AVI_STREAM_AUDIO;
    header.scale = 1;
    header.rate = format.samplesPerSec;
    header.suggestedBufferSize = format.avgBytesPerSec;
    header.sampleSize = format.blockAlign;
    if (!format.blockAlign || !format.samplesPerSec || !s.file.CreateAudioStream(header, format, "Audio")) {
        Close();
        return false;
    }
    m_audioPosition = 0;
    m_audioBlockSize = format.blockAlign;
    return true;
}

bool CAviWriter::WriteAudio(const void* data, u32 count) {
    CCriticalSectionLock lock(m_state->lock);
    CAviWriterState& s = *m_state;
    if (!s.file.HasAudioStream() && !SetAudioFormat(s.audioFormat))
        return false;
    const u64 bytes = u64(count) * u32(m_audioBlockSize);
    if (!count || bytes > 0xFFFFFFFFu)
        return false;
    const u64 written = s.file.WriteAudio(data, u32(bytes), count);
    m_audioPosition += i32(count);
    if (!written) {
        LogWrite(LOG_TYPE_ERROR, "Error: cannot write audio to the video file '%s'", s.partName);
        s.failed = true;
        Close();
        return false;
    }
    s.bytesInPart += written;
    return true;
}

void CAviWriter::Close() {
    CCriticalSectionLock lock(m_state->lock);
    CAviWriterState& s = *m_state;
    s.buffer.Free();
    if (!s.open)
        return;
    // A part without frames still describes them, so that players open it.
    if (!s.videoFormatSet && m_width > 0 && m_height > 0)
        s.file.SetVideoFormat(VideoHeader(), VideoFormat());
    ClosePart();
}

AviPacketSink CAviWriter::PacketSink() {
    return [this](const uint8_t* data, size_t bytes, bool key) {
        const u64 written = bytes <= 0xFFFFFFFFu ? m_state->file.WriteVideo(data, u32(bytes), key) : 0;
        m_state->bytesInPart += written;
        return written != 0;
    };
}

void CAviWriter::ClosePart() {
    CAviWriterState& s = *m_state;
    // The frames the codec kept back end the part; the next part starts the codec afresh.
    if (s.encoder.IsOpen() && !s.encoder.Flush(PacketSink())) {
        LogWrite(LOG_TYPE_ERROR, "Error: cannot write a frame to the video file '%s'", s.partName);
        s.failed = true;
    }
    s.encoder.Close();
    // A part that could not be written or finished still holds the frames written before
    // (its headers are kept up to date as it grows), but it does not replace an older
    // file: it stays beside the name for inspection.
    if (!s.file.Close() || s.failed) {
        FileReplaceAbandon(s.temp, s.target, true);
        LogWrite(LOG_TYPE_ERROR, "Error: cannot finish the video file '%s'; what it holds stays in '%s' and an older "
                 "file of that name is unchanged", s.partName, s.temp);
    } else if (!FileReplaceCommit(s.temp, s.target, true)) {
        // A part that cannot take its name (a folder there) keeps its frames beside it too.
        LogWrite(LOG_TYPE_ERROR, "Error: cannot name the video file '%s' (%s); what it holds stays in '%s'%s",
                 s.partName, strerror(errno), s.temp,
                 FileReplaceKept() ? "" : " and an older file of that name is unchanged");
    }
    s.open = false;
}
