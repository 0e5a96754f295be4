// RIFF AVI 1.0 files of our own, in place of Video for Windows' AVIFile: a writer of one
// video stream and at most one audio stream, a reader of a file's first video stream, and
// the frame decoder that turns its uncompressed frames into 24-bit DIBs.
//
// Layout the writer produces (little-endian, every chunk padded to an even size):
//   RIFF 'AVI '
//     LIST 'hdrl'  avih, then per stream LIST 'strl' (strh, strf, strn)
//     JUNK         filler up to AVI_MOVI_OFFSET
//     LIST 'movi'  '00db' video chunks and '01wb' audio chunks, in the order written
//     idx1         one 16-byte entry per chunk, offsets from the 'movi' code
// Chunks are written as they come, and after each one the headers are brought up to date
// (the RIFF and 'movi' sizes end after it), so a file cut short by a killed process reads
// as holding every chunk written whole: readers scan its 'movi' list. Close adds the index.
//
// Stored records are written and read field by field; the structs below are their
// in-memory form. Not locked: one thread at a time per object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace Platform {

constexpr uint32_t AviFourcc(const char (&code)[5]) {
    return uint32_t(uint8_t(code[0])) | uint32_t(uint8_t(code[1])) << 8 | uint32_t(uint8_t(code[2])) << 16 |
           uint32_t(uint8_t(code[3])) << 24;
}

constexpr uint32_t AVI_STREAM_VIDEO = AviFourcc("vids");
constexpr uint32_t AVI_STREAM_AUDIO = AviFourcc("auds");
constexpr uint32_t AVI_HANDLER_DIB = AviFourcc("DIB ");  // uncompressed frames
constexpr uint32_t AVI_BI_RGB = 0;                        // BITMAPINFOHEADER compression: none
constexpr uint32_t AVI_BITMAP_INFO_BYTES = 40;
constexpr uint32_t AVI_WAVE_FORMAT_BYTES = 18;
constexpr uint32_t AVI_MOVI_OFFSET = 2036;  // the 'movi' list: its first chunk starts at 2048
constexpr uint32_t AVI_MAX_FORMAT_EXTRA = 1024;  // codec bytes after a BITMAPINFOHEADER

// The stream header (strh, 56 bytes stored).
struct AviStreamHeader {
    uint32_t type;                 // AVI_STREAM_VIDEO or AVI_STREAM_AUDIO
    uint32_t handler;              // codec four-character code, or 0
    uint32_t scale;                // rate / scale = samples per second
    uint32_t rate;
    uint32_t length;               // samples in the stream (the writer counts them)
    uint32_t suggestedBufferSize;  // bytes
    uint32_t sampleSize;           // bytes per sample; 0 for video
    int16_t left, top, right, bottom;  // the frame rectangle
};

// BITMAPINFOHEADER (40 bytes stored). A negative height is a top-down picture.
struct AviBitmapInfo {
    uint32_t size;  // AVI_BITMAP_INFO_BYTES
    int32_t width;
    int32_t height;
    uint16_t planes;
    uint16_t bitCount;
    uint32_t compression;  // AVI_BI_RGB or a four-character code
    uint32_t sizeImage;
    int32_t xPelsPerMeter;
    int32_t yPelsPerMeter;
    uint32_t clrUsed;
    uint32_t clrImportant;
};

// WAVEFORMATEX without extra bytes (18 bytes stored).
struct AviWaveFormat {
    uint16_t formatTag;
    uint16_t channels;
    uint32_t samplesPerSec;
    uint32_t avgBytesPerSec;
    uint16_t blockAlign;
    uint16_t bitsPerSample;
    uint16_t extraSize;
};

void AviBitmapInfoWrite(const AviBitmapInfo& info, uint8_t (&bytes)[AVI_BITMAP_INFO_BYTES]);
AviBitmapInfo AviBitmapInfoRead(const uint8_t* bytes);  // AVI_BITMAP_INFO_BYTES bytes

// ---- Writing ----------------------------------------------------------------------------

class CAviFileWriter {
public:
    CAviFileWriter() = default;
    ~CAviFileWriter();  // closes
    CAviFileWriter(const CAviFileWriter&) = delete;
    CAviFileWriter& operator=(const CAviFileWriter&) = delete;

    // Creates (or truncates) the file at a system path. False when it cannot be created
    // or a file is already open.
    bool Open(const char* path);
    bool IsOpen() const { return m_fd >= 0; }
    // The video stream (stream 0): at most one, first. name: at most 15 bytes. Its frames
    // can be written once SetVideoFormat gave it its format.
    bool CreateVideoStream(const AviStreamHeader& header, const char* name);
    // The video stream's header and format, with the codec's extra bytes after the
    // BITMAPINFOHEADER (at most AVI_MAX_FORMAT_EXTRA); refused once it has frames. A format
    // other than BI_RGB stores its frames as compressed ('dc') chunks.
    bool SetVideoFormat(const AviStreamHeader& header, const AviBitmapInfo& format, const void* extra = nullptr,
                        uint32_t extraBytes = 0);
    // The audio stream: at most one, after the video stream; chunks may already exist.
    bool CreateAudioStream(const AviStreamHeader& header, const AviWaveFormat& format, const char* name);
    bool HasAudioStream() const { return m_streamCount > 1; }
    // Appends one chunk of the stream (one video frame, or `samples` audio blocks); the
    // bytes the file grew by, 0 when the write failed (the chunk is then not indexed).
    // key: the frame decodes on its own (indexed as a key frame).
    uint64_t WriteVideo(const void* data, uint32_t bytes, bool key = true);
    uint64_t WriteAudio(const void* data, uint32_t bytes, uint32_t samples);
    // Writes the index and the headers, syncs and closes the file; false when one of those
    // failed (the file is closed all the same). Nothing happens when none is open.
    bool Close();

private:
    struct Stream {
        AviStreamHeader header;
        std::vector<uint8_t> format;
        char name[16];
        uint32_t chunkId;
    };
    struct IndexEntry {
        uint32_t chunkId;
        uint32_t flags;
        uint32_t offset;  // from the 'movi' code
        uint32_t bytes;
    };

    uint64_t WriteChunk(uint32_t stream, const void* data, uint32_t bytes, uint32_t samples, bool key);
    bool AddStream(const AviStreamHeader& header, const uint8_t* format, uint32_t formatBytes, const char* name);
    // The headers for a file whose 'movi' list ends at moviEnd and whose last chunk ends at
    // m_end; indexed: an idx1 chunk lies between the two.
    bool WriteHeaders(uint64_t moviEnd, bool indexed);

    int m_fd = -1;
    uint64_t m_end = 0;  // the file's length so far
    Stream m_streams[2];
    uint32_t m_streamCount = 0;
    bool m_videoFormatSet = false;
    std::vector<IndexEntry> m_index;
};

// ---- Reading ----------------------------------------------------------------------------

extern const char AVI_ERROR_NO_VIDEO[];

class CAviFileReader {
public:
    CAviFileReader() = default;
    ~CAviFileReader();
    CAviFileReader(const CAviFileReader&) = delete;
    CAviFileReader& operator=(const CAviFileReader&) = delete;

    // Opens the file at a system path and reads the headers and the index of its first
    // video stream. Null on success, else a text saying what is wrong (AVI_ERROR_NO_VIDEO
    // for a sound file with no video stream); only bytes inside the file are ever read.
    const char* Open(const char* path);
    // The same over an open descriptor, which the reader takes over (closed on failure too).
    const char* OpenDescriptor(int fd);

    const AviStreamHeader& Header() const { return m_header; }
    const AviBitmapInfo& Format() const { return m_format; }
    // The codec's bytes after the stream's BITMAPINFOHEADER (at most AVI_MAX_FORMAT_EXTRA).
    const std::vector<uint8_t>& FormatExtra() const { return m_formatExtra; }
    uint32_t FrameCount() const { return uint32_t(m_frames.size()); }
    // Whether frame `index` decodes on its own, as the index says; frames found by scanning
    // (no index) are key frames only when the codec's frames all are (the decoder knows).
    bool IsKeyFrame(uint32_t index) const { return index < m_frames.size() && m_frames[index].key; }
    // The bytes of frame `index` into data; false when it is out of range or cannot be read.
    bool ReadFrame(uint32_t index, std::vector<uint8_t>* data) const;

private:
    struct Frame {
        uint64_t offset;  // of the chunk's data
        uint32_t bytes;
        bool key;
    };
    // The head of a chunk: its id and size, where its data ends (before the pad byte) and,
    // for a LIST of at least 4 bytes, the list's type (0 for other chunks).
    struct ChunkHead {
        uint32_t id;
        uint32_t bytes;
        uint64_t end;
        uint32_t listType;
        uint64_t Next() const { return end + (end & 1); }
    };
    // The head of the chunk at offset; false when it cannot be read.
    bool ReadChunkHead(uint64_t offset, ChunkHead* head) const;
    const char* Parse();
    const char* ParseHeaders(uint64_t start, uint64_t end);
    const char* ParseIndex(uint64_t start, uint64_t end, uint64_t movi, uint64_t moviEnd);
    // The stream's chunks in a 'movi' list; with keys, the key frames its standard indexes
    // name, by the offset of a chunk's data.
    void ScanMovi(uint64_t start, uint64_t end, std::unordered_map<uint64_t, bool>* keys = nullptr);
    void ReadStandardIndex(uint64_t data, uint32_t bytes, std::unordered_map<uint64_t, bool>* keys) const;
    // The frames of the 'AVIX' sections from offset at on.
    void ParseExtensions(uint64_t at);
    bool IsStreamChunk(uint32_t id) const;
    bool ReadAt(uint64_t offset, void* dst, size_t bytes) const;

    int m_fd = -1;
    uint64_t m_size = 0;
    uint32_t m_streamDigits = 0;  // the first two bytes of the stream's chunk ids ("00")
    AviStreamHeader m_header = {};
    AviBitmapInfo m_format = {};
    std::vector<uint8_t> m_formatExtra;
    std::vector<Frame> m_frames;
};

// ---- Decoding ---------------------------------------------------------------------------

// Turns the frames of a stream into 24-bit DIBs: a BITMAPINFOHEADER (24 bits, BI_RGB, the
// stream's width and height, image size) followed by bottom-up blue-green-red rows, each
// padded to a multiple of 4 bytes. Reads uncompressed 24- and 32-bit frames, bottom-up or
// top-down.
class CAviFrameDecoder {
public:
    // False when the format is not one it decodes.
    bool Open(const AviBitmapInfo& format);
    // The DIB of one frame's bytes, valid until the next call; null when the frame is
    // shorter than the format says.
    const uint8_t* Decode(const uint8_t* data, size_t bytes);
    uint32_t Stride() const { return m_stride; }  // bytes per decoded row

private:
    AviBitmapInfo m_format = {};
    uint32_t m_stride = 0;
    std::vector<uint8_t> m_dib;
};

// Bytes per row of a DIB of that width and bit count: rows are padded to 4 bytes.
inline uint64_t AviDibStride(uint32_t width, uint32_t bitCount) { return (uint64_t(width) * bitCount + 31) / 32 * 4; }

// A 24-bit DIB of that size: its header, then zeroed rows.
void AviDibMake(uint32_t width, uint32_t height, std::vector<uint8_t>* dib);

// Test seam: writers fail every write that would take a file past `bytes` (as a full disk
// does); UINT64_MAX (the default) lifts it.
void AviFileTestSetDiskLimit(uint64_t bytes);

}  // namespace Platform
