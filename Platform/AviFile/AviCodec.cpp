#include "Platform/AviFile/AviCodec.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

namespace Platform {

namespace {

// The codecs offered, with the encoder that writes each and the pixels it is given.
struct CodecEntry {
    AviCodecInfo info;
    const char* encoder;  // null: stored by the writer itself
    AVPixelFormat pixels;
};

const CodecEntry CODECS[] = {
    {{"rawvideo", "Uncompressed", AVI_HANDLER_DIB, false}, nullptr, AV_PIX_FMT_NONE},
    {{"mjpeg", "Motion JPEG", AviFourcc("MJPG"), true}, "mjpeg", AV_PIX_FMT_YUVJ444P},
    {{"ffv1", "FFV1 (lossless)", AviFourcc("FFV1"), false}, "ffv1", AV_PIX_FMT_BGR0},
    {{"mpeg4", "MPEG-4 part 2", AviFourcc("FMP4"), true}, "mpeg4", AV_PIX_FMT_YUV420P},
    {{"h264", "H.264", AviFourcc("H264"), true}, "libx264", AV_PIX_FMT_YUV420P},
};

// libavcodec reports through its log; the callers here report failures themselves.
void QuietLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

const CodecEntry* EntryOf(uint32_t fourcc) {
    for (const CodecEntry& entry : CODECS)
        if (entry.info.fourcc == fourcc)
            return &entry;
    return nullptr;
}

int AsciiLower(int c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

bool SameName(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (AsciiLower(*a) != AsciiLower(*b))
            return false;
    return *a == *b;
}

// Quality 0 ... 100 as a JPEG / MPEG quantiser scale: 2 (100) ... 31 (0).
int QuantiserOf(int quality) { return 2 + (100 - std::clamp(quality, 0, 100)) * 29 / 100; }

void FreeCodec(AVCodecContext** context, AVFrame** frame, AVPacket** packet, SwsContext** scale) {
    avcodec_free_context(context);
    av_frame_free(frame);
    av_packet_free(packet);
    sws_freeContext(*scale);
    *scale = nullptr;
}

}  // namespace

const std::vector<AviCodecInfo>& AviCodecList() {
    static const std::vector<AviCodecInfo> list = [] {
        std::vector<AviCodecInfo> codecs;
        for (const CodecEntry& entry : CODECS)
            if (!entry.encoder || avcodec_find_encoder_by_name(entry.encoder))
                codecs.push_back(entry.info);
        return codecs;
    }();
    return list;
}

const AviCodecInfo* AviCodecFind(const char* name) {
    for (const AviCodecInfo& info : AviCodecList())
        if (SameName(info.name, name))
            return &info;
    return nullptr;
}

const AviCodecInfo* AviCodecFindFourcc(uint32_t fourcc) {
    for (const AviCodecInfo& info : AviCodecList())
        if (info.fourcc == fourcc)
            return &info;
    return nullptr;
}

std::string AviCodecNames() {
    std::string names;
    for (const AviCodecInfo& info : AviCodecList())
        names += (names.empty() ? "" : ", ") + std::string(info.name);
    return names;
}

std::atomic<AviSaveOptionsPainter> s_saveOptionsPainter{nullptr};

void AviSetSaveOptionsPainter(AviSaveOptionsPainter painter) { s_saveOptionsPainter.store(painter); }

AviSaveOptionsAnswer AviSaveOptions(uint32_t* fourcc, int* quality) {
    AviSaveOptionsPainter painter = s_saveOptionsPainter.load();
    return painter ? painter(fourcc, quality) : AVI_SAVE_OPTIONS_NOT_SHOWN;
}

// ---- CAviEncoder --------------------------------------------------------------------------

CAviEncoder::~CAviEncoder() { Close(); }

const char* CAviEncoder::Open(uint32_t fourcc, int quality, int width, int height, uint32_t rate, uint32_t scale) {
    Close();
    QuietLibrary();
    const CodecEntry* entry = EntryOf(fourcc);
    const AVCodec* codec = entry && entry->encoder && AviCodecFindFourcc(fourcc)
                               ? avcodec_find_encoder_by_name(entry->encoder)
                               : nullptr;
    if (!codec)
        return "the codec is not installed";
    if (width <= 0 || height <= 0 || !rate || !scale)
        return "the frame size or rate is not set";
    m_context = avcodec_alloc_context3(codec);
    m_frame = av_frame_alloc();
    m_packet = av_packet_alloc();
    if (!m_context || !m_frame || !m_packet) {
        Close();
        return "out of memory";
    }
    AVCodecContext* c = m_context;
    c->width = width;
    c->height = height;
    c->pix_fmt = entry->pixels;
    // MPEG-4 holds time bases of at most 16 bits.
    av_reduce(&c->time_base.num, &c->time_base.den, scale, rate, 65535);
    c->framerate = {c->time_base.den, c->time_base.num};
    // A key frame each second, no frames kept back for reordering or by frame threads:
    // each frame's packet is out before Encode returns, so that a frame the writer
    // accepted is in the file (a full disk fails the frame whose packet it refuses).
    c->gop_size = std::max(1, int(double(rate) / scale + 0.5));
    c->max_b_frames = 0;
    c->thread_count = 0;
    c->thread_type = FF_THREAD_SLICE;
    if (entry->pixels == AV_PIX_FMT_YUVJ444P)
        c->color_range = AVCOL_RANGE_JPEG;
    if (entry->info.hasQuality) {
        if (codec->id == AV_CODEC_ID_H264) {
            av_opt_set_double(c->priv_data, "crf", 12 + (100 - std::clamp(quality, 0, 100)) * 0.39, 0);
            av_opt_set(c->priv_data, "preset", "veryfast", 0);
            av_opt_set(c->priv_data, "tune", "zerolatency", 0);
        } else {
            c->flags |= AV_CODEC_FLAG_QSCALE;
            c->global_quality = FF_QP2LAMBDA * QuantiserOf(quality);
        }
    }
    if (avcodec_open2(c, codec, nullptr) < 0) {
        Close();
        return "the codec refuses frames of this size or rate";
    }
    m_frame->format = c->pix_fmt;
    m_frame->width = width;
    m_frame->height = height;
    m_scale = sws_getContext(width, height, AV_PIX_FMT_BGR24, width, height, c->pix_fmt, SWS_BICUBIC, nullptr,
                             nullptr, nullptr);
    if (av_frame_get_buffer(m_frame, 0) < 0 || !m_scale) {
        Close();
        return "out of memory";
    }
    m_pts = 0;
    return nullptr;
}

std::vector<uint8_t> CAviEncoder::Extra() const {
    if (!m_context || !m_context->extradata || m_context->extradata_size <= 0)
        return {};
    return std::vector<uint8_t>(m_context->extradata, m_context->extradata + m_context->extradata_size);
}

bool CAviEncoder::Drain(const AviPacketSink& sink) {
    for (;;) {
        int result = avcodec_receive_packet(m_context, m_packet);
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
            return true;
        if (result < 0)
            return false;
        const bool stored = sink(m_packet->data, size_t(m_packet->size), (m_packet->flags & AV_PKT_FLAG_KEY) != 0);
        av_packet_unref(m_packet);
        if (!stored)
            return false;
    }
}

bool CAviEncoder::Encode(const uint8_t* frame, uint32_t stride, const AviPacketSink& sink) {
    if (!m_context || av_frame_make_writable(m_frame) < 0)
        return false;
    // Bottom-up rows: start at the last and step back.
    const uint8_t* source[1] = {frame + size_t(stride) * (m_context->height - 1)};
    const int sourceStride[1] = {-int(stride)};
    sws_scale(m_scale, source, sourceStride, 0, m_context->height, m_frame->data, m_frame->linesize);
    m_frame->pts = m_pts++;
    m_frame->quality = m_context->global_quality;
    return avcodec_send_frame(m_context, m_frame) >= 0 && Drain(sink);
}

bool CAviEncoder::Flush(const AviPacketSink& sink) {
    if (!m_context)
        return true;
    return avcodec_send_frame(m_context, nullptr) >= 0 && Drain(sink);
}

void CAviEncoder::Close() { FreeCodec(&m_context, &m_frame, &m_packet, &m_scale); }

// ---- CAviVideoDecoder ---------------------------------------------------------------------

CAviVideoDecoder::~CAviVideoDecoder() { CloseCodec(); }

void CAviVideoDecoder::CloseCodec() { FreeCodec(&m_context, &m_frame, &m_packet, &m_scale); }

bool CAviVideoDecoder::Open(const CAviFileReader& reader) {
    CloseCodec();
    m_isRaw = false;
    m_shown = -1;
    m_dib.clear();
    const AviBitmapInfo& format = reader.Format();
    const int64_t height = format.height < 0 ? -int64_t(format.height) : format.height;
    if (m_raw.Open(format)) {
        m_isRaw = true;
        m_width = uint32_t(format.width);
        m_height = uint32_t(height);
        return true;
    }
    // The frames of any codec libavcodec reads in AVI, of the sizes the frame decoder takes.
    if (format.width <= 0 || height <= 0 || format.width > 0xFFFF || height > 0xFFFF ||
        uint64_t(format.width) * uint64_t(height) > (uint64_t(1) << 28))
        return false;
    QuietLibrary();
    const AVCodecTag* const tags[] = {avformat_get_riff_video_tags(), nullptr};
    const AVCodecID id = av_codec_get_id(tags, format.compression);
    const AVCodec* codec = id == AV_CODEC_ID_NONE ? nullptr : avcodec_find_decoder(id);
    if (!codec)
        return false;
    m_context = avcodec_alloc_context3(codec);
    m_frame = av_frame_alloc();
    m_packet = av_packet_alloc();
    if (!m_context || !m_frame || !m_packet) {
        CloseCodec();
        return false;
    }
    m_context->codec_tag = format.compression;
    m_context->width = format.width;
    m_context->height = int(height);
    m_context->bits_per_coded_sample = format.bitCount;
    m_context->thread_count = 1;
    std::vector<uint8_t> extra = reader.FormatExtra();
    // Uncompressed rows of other depths are stored bottom row first too; libavcodec's
    // raw decoder is told so by this mark at the end of its extra bytes.
    if (format.compression == AVI_BI_RGB && format.height > 0) {
        static const char BOTTOM_UP[] = "BottomUp";
        extra.insert(extra.end(), BOTTOM_UP, BOTTOM_UP + sizeof(BOTTOM_UP));
    }
    if (!extra.empty()) {
        m_context->extradata = static_cast<uint8_t*>(av_mallocz(extra.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!m_context->extradata) {
            CloseCodec();
            return false;
        }
        memcpy(m_context->extradata, extra.data(), extra.size());
        m_context->extradata_size = int(extra.size());
    }
    if (avcodec_open2(m_context, codec, nullptr) < 0) {
        CloseCodec();
        return false;
    }
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(id);
    m_intraOnly = descriptor && (descriptor->props & AV_CODEC_PROP_INTRA_ONLY);
    m_width = uint32_t(format.width);
    m_height = uint32_t(height);
    m_sent = m_out = 0;
    m_flushed = false;
    return true;
}

bool CAviVideoDecoder::Store(const AVFrame* frame) {
    const uint32_t stride = uint32_t(AviDibStride(m_width, 24));
    if (m_dib.empty())
        AviDibMake(m_width, m_height, &m_dib);
    // Pictures of another size than the stream's are scaled to it.
    m_scale = sws_getCachedContext(m_scale, frame->width, frame->height, AVPixelFormat(frame->format), int(m_width),
                                   int(m_height), AV_PIX_FMT_BGR24,
                                   SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
    if (!m_scale)
        return false;
    uint8_t* rows[1] = {m_dib.data() + AVI_BITMAP_INFO_BYTES + size_t(stride) * (m_height - 1)};
    const int strides[1] = {-int(stride)};
    return sws_scale(m_scale, frame->data, frame->linesize, 0, frame->height, rows, strides) > 0;
}

bool CAviVideoDecoder::Seek(const CAviFileReader& reader, uint32_t index) {
    // From the key frame at or before index; frames of an unindexed file of a codec with
    // frames between key frames decode from the first. A stream whose pictures come out in
    // another order than stored (B-frames) starts over from the first frame: in AVI nothing
    // but the count of pictures tells which one a picture is, and the B-frames stored after
    // a key frame may belong before it.
    uint32_t key = index;
    while (key > 0 && !m_intraOnly && !reader.IsKeyFrame(key))
        --key;
    if (m_context->has_b_frames > 0)
        key = 0;
    // Going on from where the codec is costs no more when no key frame lies between.
    if (m_out <= index && key <= m_out && !m_flushed)
        return true;
    avcodec_flush_buffers(m_context);
    m_sent = m_out = key;
    m_flushed = false;
    return true;
}

const uint8_t* CAviVideoDecoder::Frame(const CAviFileReader& reader, uint32_t index) {
    if (m_isRaw) {
        if (!reader.ReadFrame(index, &m_chunk))
            return nullptr;
        return m_raw.Decode(m_chunk.data(), m_chunk.size());
    }
    if (!m_context || index >= reader.FrameCount())
        return nullptr;
    if (int64_t(index) == m_shown)
        return m_dib.data();
    m_shown = -1;
    Seek(reader, index);
    return Decoded(reader, index);
}

const uint8_t* CAviVideoDecoder::Decoded(const CAviFileReader& reader, uint32_t index) {
    for (;;) {
        const int received = avcodec_receive_frame(m_context, m_frame);
        if (received == 0) {
            const uint32_t shown = m_out++;
            bool stored = shown == index && Store(m_frame);
            av_frame_unref(m_frame);
            if (shown != index)
                continue;
            if (!stored)
                return nullptr;
            m_shown = index;
            return m_dib.data();
        }
        if (received != AVERROR(EAGAIN))
            return nullptr;  // the end of the stream, or a codec fault
        if (m_sent < reader.FrameCount()) {
            const uint32_t sent = m_sent++;
            const bool read = reader.ReadFrame(sent, &m_chunk);
            const size_t bytes = read ? m_chunk.size() : 0;
            // An empty chunk is a dropped frame, and a chunk the codec refuses is lost: with
            // nothing kept back, neither gives a picture of its own.
            if (!bytes) {
                if (m_out == sent && m_out++ == index)
                    return nullptr;
                continue;
            }
            m_chunk.resize(bytes + AV_INPUT_BUFFER_PADDING_SIZE, 0);
            m_packet->data = m_chunk.data();
            m_packet->size = int(bytes);
            const int result = avcodec_send_packet(m_context, m_packet);
            m_packet->data = nullptr;
            m_packet->size = 0;
            if (result < 0 && m_out == sent && m_out++ == index)
                return nullptr;
        } else if (!m_flushed) {
            avcodec_send_packet(m_context, nullptr);
            m_flushed = true;
        } else {
            return nullptr;
        }
    }
}

}  // namespace Platform
