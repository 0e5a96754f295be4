// The codecs of recordings and of the files the reader opens: FFmpeg's libavcodec, in place
// of the compressors and decompressors installed for Video for Windows.
//
// Recording: a codec is named by the four-character code its AVI files carry (the code
// ffmpeg's own AVI files store for it), AVI_HANDLER_DIB being uncompressed frames, which
// the writer stores itself. CAviEncoder turns bottom-up 24-bit frames into that codec's
// packets. Reading: CAviVideoDecoder gives any frame of a file's video stream as a 24-bit
// DIB, uncompressed frames by CAviFrameDecoder and every other format libavcodec decodes
// in AVI through it, decoding from the key frame before a frame it jumps to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Platform/AviFile/AviFile.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace Platform {

struct AviCodecInfo {
    const char* name;    // as a setting names it: "rawvideo", "mjpeg", ...
    const char* label;   // as the compression options show it
    uint32_t fourcc;     // stored as the stream's handler and the format's compression
    bool hasQuality;     // the quality setting changes what it stores (the lossless ones do not)
};

// The codecs recordings can use here: uncompressed first, then those whose encoder this
// libavcodec has.
const std::vector<AviCodecInfo>& AviCodecList();
// One of AviCodecList by name (ASCII case ignored) or by code; null when it is not there.
const AviCodecInfo* AviCodecFind(const char* name);
const AviCodecInfo* AviCodecFindFourcc(uint32_t fourcc);
// The names of AviCodecList, ", " between them, for messages.
std::string AviCodecNames();

// Packets of one frame are handed out as they come: data, bytes, whether it is a key frame.
// The sink answers false when the packet could not be stored; encoding then fails.
using AviPacketSink = std::function<bool(const uint8_t* data, size_t bytes, bool key)>;

// The compression options (AVISaveOptions): the painter installed, the drawn dialog when
// the player's windows are on a display, shows the codecs with a quality and answers
// whether the user confirmed; fourcc and quality come in as the choice shown first and go
// out as the one confirmed. Without a painter nothing is shown.
enum AviSaveOptionsAnswer { AVI_SAVE_OPTIONS_CONFIRMED, AVI_SAVE_OPTIONS_CANCELLED, AVI_SAVE_OPTIONS_NOT_SHOWN };
using AviSaveOptionsPainter = AviSaveOptionsAnswer (*)(uint32_t* fourcc, int* quality);
void AviSetSaveOptionsPainter(AviSaveOptionsPainter painter);
AviSaveOptionsAnswer AviSaveOptions(uint32_t* fourcc, int* quality);

class CAviEncoder {
public:
    CAviEncoder() = default;
    ~CAviEncoder();
    CAviEncoder(const CAviEncoder&) = delete;
    CAviEncoder& operator=(const CAviEncoder&) = delete;

    // Opens the codec of fourcc (not AVI_HANDLER_DIB) for frames of width x height at
    // rate / scale frames per second; quality 0 ... 100 (100 the best). Null on success,
    // else a text saying why the codec refused.
    const char* Open(uint32_t fourcc, int quality, int width, int height, uint32_t rate, uint32_t scale);
    bool IsOpen() const { return m_context != nullptr; }
    // The bytes the codec's format stores after its BITMAPINFOHEADER.
    std::vector<uint8_t> Extra() const;
    // Encodes one frame of bottom-up blue-green-red rows, stride bytes apart, handing out
    // its packet before it returns (no codec keeps frames back).
    bool Encode(const uint8_t* frame, uint32_t stride, const AviPacketSink& sink);
    // Hands out the packets kept back; the encoder must be opened again for more frames.
    bool Flush(const AviPacketSink& sink);
    void Close();

private:
    bool Drain(const AviPacketSink& sink);

    AVCodecContext* m_context = nullptr;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
    SwsContext* m_scale = nullptr;
    int64_t m_pts = 0;
};

class CAviVideoDecoder {
public:
    CAviVideoDecoder() = default;
    ~CAviVideoDecoder();
    CAviVideoDecoder(const CAviVideoDecoder&) = delete;
    CAviVideoDecoder& operator=(const CAviVideoDecoder&) = delete;

    // False when neither the frame decoder nor libavcodec decodes the reader's format.
    bool Open(const CAviFileReader& reader);
    // The DIB (BITMAPINFOHEADER, then bottom-up blue-green-red rows padded to 4 bytes) of
    // frame `index` of the reader given to Open; valid until the next call. Null when it
    // cannot be read or decoded.
    const uint8_t* Frame(const CAviFileReader& reader, uint32_t index);
    uint32_t Width() const { return m_width; }
    uint32_t Height() const { return m_height; }

private:
    const uint8_t* Decoded(const CAviFileReader& reader, uint32_t index);
    bool Seek(const CAviFileReader& reader, uint32_t index);
    bool Store(const AVFrame* frame);
    void CloseCodec();

    CAviFrameDecoder m_raw;
    bool m_isRaw = false;
    AVCodecContext* m_context = nullptr;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
    SwsContext* m_scale = nullptr;
    bool m_intraOnly = false;
    uint32_t m_width = 0, m_height = 0;
    uint32_t m_sent = 0;     // the next frame to hand the codec
    uint32_t m_out = 0;      // the frame the codec's next picture shows
    bool m_flushed = false;  // the end of the stream was signalled
    int64_t m_shown = -1;    // the frame the DIB holds
    std::vector<uint8_t> m_chunk;
    std::vector<uint8_t> m_dib;
};

}  // namespace Platform
