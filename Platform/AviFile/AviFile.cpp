/*
 * Writes AVI recordings chunk by chunk, reads AVI files back as a list of frame positions, and
 * converts uncompressed frames to 24-bit DIBs. A recording goes through Open, CreateVideoStream,
 * SetVideoFormat, optionally CreateAudioStream, and then chunk writes: each chunk lands at m_end,
 * gets an index entry in memory, and WriteHeaders rewrites the fixed 2048-byte front of the file.
 * Close adds the index and writes the headers a last time. In the reader, Parse takes the stream's
 * format from ParseHeaders, fills m_frames from ParseIndex or else ScanMovi, and ParseExtensions
 * appends later sections; ReadFrame then needs only m_frames. The decoder touches no file, and
 * writers share just the disk limit.
 */
#include "Platform/AviFile/AviFile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <unordered_map>

namespace Platform {

namespace {

// Ids are held as the little-endian value of their four bytes ("RIFF" is 0x46464952). Get32 yields
// the same value from a file and U32 writes it back in reading order, so ids compare as plain
// integers.
constexpr uint32_t AVI_RIFF = AviFourcc("RIFF");
constexpr uint32_t AVI_LIST = AviFourcc("LIST");
constexpr uint32_t AVI_FORM = AviFourcc("AVI ");
constexpr uint32_t AVI_HDRL = AviFourcc("hdrl");
constexpr uint32_t AVI_AVIH = AviFourcc("avih");
constexpr uint32_t AVI_STRL = AviFourcc("strl");
constexpr uint32_t AVI_STRH = AviFourcc("strh");
constexpr uint32_t AVI_STRF = AviFourcc("strf");
constexpr uint32_t AVI_STRN = AviFourcc("strn");
constexpr uint32_t AVI_JUNK = AviFourcc("JUNK");
constexpr uint32_t AVI_MOVI = AviFourcc("movi");
constexpr uint32_t AVI_REC = AviFourcc("rec ");
constexpr uint32_t AVI_IDX1 = AviFourcc("idx1");
constexpr uint32_t AVI_AVIX = AviFourcc("AVIX");

constexpr uint32_t AVI_MAIN_HEADER_BYTES = 56;
// ParseHeaders reads fields up to byte 55 of a stored strh, so a shorter one is not accepted as a
// stream header.
constexpr uint32_t AVI_STREAM_HEADER_BYTES = 56;
// Four 32-bit fields: chunk id, flags, offset, size. Close writes them and ParseIndex reads them
// in this order.
constexpr uint32_t AVI_INDEX_ENTRY_BYTES = 16;
// Goes into the flags of the main header (avih). The key frame flag below has the same value but
// belongs to the flags of a single idx1 entry; the two are not interchangeable.
constexpr uint32_t AVIF_HASINDEX = 0x10;
constexpr uint32_t AVIIF_KEYFRAME = 0x10;
// The 'movi' code, from which index offsets count.
constexpr uint64_t AVI_MOVI_CODE = AVI_MOVI_OFFSET + 8;
// 2036 + 12 = 2048: the LIST id, its size and the 'movi' code come before the first chunk. Index
// offsets count from the code at 2044, so the first chunk is indexed with offset 4.
constexpr uint64_t AVI_FIRST_CHUNK = AVI_MOVI_OFFSET + 12;
// RIFF sizes are 32-bit: a file stays below 4 GiB.
constexpr uint64_t AVI_MAX_FILE = 0xFFFFFFFFull;
// Frames the decoder accepts: at most 2^30 bytes of 32-bit pixels.
constexpr uint64_t AVI_MAX_FRAME_PIXELS = uint64_t(1) << 28;

// One limit for all writers in the process, atomic so that it can be changed while another thread
// writes. WriteAll loads it anew on each call.
std::atomic<uint64_t> s_diskLimit{UINT64_MAX};

// ---- Little-endian fields -----------------------------------------------------------------

class CFieldWriter {
public:
    explicit CFieldWriter(std::vector<uint8_t>* out) : m_out(out) {}
    void U16(uint32_t v) {
        m_out->push_back(uint8_t(v));
        m_out->push_back(uint8_t(v >> 8));
    }
    void U32(uint32_t v) {
        U16(v & 0xFFFF);
        U16(v >> 16);
    }
    void Bytes(const void* data, size_t bytes) {
        const uint8_t* p = static_cast<const uint8_t*>(data);
        m_out->insert(m_out->end(), p, p + bytes);
    }
    // Starts a chunk; EndChunk fills in its size and pads it to an even length.
    size_t BeginChunk(uint32_t id) {
        // The returned position is where the data starts, right after the size field, so the size
        // sits in the four bytes before it. It is an index, not a pointer, and stays valid when
        // the vector grows.
        U32(id);
        U32(0);
        return m_out->size();
    }
    size_t BeginList(uint32_t type) {
        size_t start = BeginChunk(AVI_LIST);
        // The list type counts as data: the position returned is the one before it, so an empty
        // list has size 4.
        U32(type);
        return start;
    }
    void EndChunk(size_t start) {
        // The size is taken before the pad byte is added, as RIFF wants it. A 5-byte name chunk
        // stores 5 and takes 6 bytes.
        uint32_t bytes = uint32_t(m_out->size() - start);
        for (int i = 0; i < 4; ++i)
            (*m_out)[start - 4 + i] = uint8_t(bytes >> (8 * i));
        if (bytes & 1)
            m_out->push_back(0);
    }

private:
    std::vector<uint8_t>* m_out;
};

uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
// Each byte is widened to unsigned before its shift; as a plain int, a top byte of 0x80 or more
// would be shifted into the sign bit.
uint32_t Get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Writes all bytes at offset; false on any failure, the disk limit included.
bool WriteAll(int fd, uint64_t offset, struct iovec* parts, int count) {
    // The limit is checked against the whole request before the first byte goes out, so a refusal
    // here leaves the file untouched. A real write error can come after part of the bytes were
    // written.
    uint64_t total = 0;
    for (int i = 0; i < count; ++i)
        total += parts[i].iov_len;
    if (offset + total > s_diskLimit.load()) {
        errno = ENOSPC;
        return false;
    }
    while (count > 0) {
        // pwritev may write less than asked. The loop then drops the parts that are done and moves
        // into the one that was cut: with parts of 8 and 100 bytes and 50 written, the first is
        // dropped and the second goes on at byte 42 with 58 left. This changes the caller's iovec
        // array, which cannot be used again afterwards.
        ssize_t done = pwritev(fd, parts, count, off_t(offset));
        if (done < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (done == 0)
            return false;
        offset += uint64_t(done);
        // An empty part is dropped here too, since 0 >= 0 holds, so a chunk without data finishes
        // once its 8-byte head is out.
        while (count > 0 && size_t(done) >= parts->iov_len) {
            done -= ssize_t(parts->iov_len);
            ++parts;
            --count;
        }
        if (count > 0) {
            parts->iov_base = static_cast<uint8_t*>(parts->iov_base) + done;
            parts->iov_len -= size_t(done);
        }
    }
    return true;
}

bool WriteBytes(int fd, uint64_t offset, const std::vector<uint8_t>& bytes) {
    // The cast is needed because iovec has no const form; a write only reads from the buffer.
    struct iovec part = {const_cast<uint8_t*>(bytes.data()), bytes.size()};
    return WriteAll(fd, offset, &part, 1);
}

}  // namespace

const char AVI_ERROR_NO_VIDEO[] = "no video stream";

void AviFileTestSetDiskLimit(uint64_t bytes) { s_diskLimit.store(bytes); }

// Goes through CFieldWriter, not a copy of the struct, so the stored form depends on neither
// padding nor byte order. The fields add up to exactly the 40 bytes copied out, and
// AviBitmapInfoRead must keep the same order.
void AviBitmapInfoWrite(const AviBitmapInfo& info, uint8_t (&bytes)[AVI_BITMAP_INFO_BYTES]) {
    std::vector<uint8_t> out;
    CFieldWriter w(&out);
    w.U32(info.size);
    w.U32(uint32_t(info.width));
    w.U32(uint32_t(info.height));
    w.U16(info.planes);
    w.U16(info.bitCount);
    w.U32(info.compression);
    w.U32(info.sizeImage);
    w.U32(uint32_t(info.xPelsPerMeter));
    w.U32(uint32_t(info.yPelsPerMeter));
    w.U32(info.clrUsed);
    w.U32(info.clrImportant);
    memcpy(bytes, out.data(), AVI_BITMAP_INFO_BYTES);
}

AviBitmapInfo AviBitmapInfoRead(const uint8_t* p) {
    AviBitmapInfo info;
    info.size = Get32(p);
    // Width, height and the resolutions are signed: the cast brings back a negative height, which
    // marks a top-down picture.
    info.width = int32_t(Get32(p + 4));
    info.height = int32_t(Get32(p + 8));
    info.planes = Get16(p + 12);
    info.bitCount = Get16(p + 14);
    info.compression = Get32(p + 16);
    info.sizeImage = Get32(p + 20);
    info.xPelsPerMeter = int32_t(Get32(p + 24));
    info.yPelsPerMeter = int32_t(Get32(p + 28));
    info.clrUsed = Get32(p + 32);
    info.clrImportant = Get32(p + 36);
    return info;
}

// ---- CAviFileWriter -----------------------------------------------------------------------

CAviFileWriter::~CAviFileWriter() { Close(); }

bool CAviFileWriter::Open(const char* path) {
    if (m_fd >= 0)
        return false;
    // A recording is written at offsets (its headers last): a FIFO or a socket cannot
    // hold one, and an open that waited for a FIFO's reader would not hear a quit signal.
    struct stat st;
    // Checked before open so that a FIFO or socket is refused without being opened; the fstat
    // below repeats the test on what was really opened, as the path may name something else by
    // then.
    if (stat(path, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) {
        errno = ESPIPE;
        return false;
    }
    // O_NONBLOCK keeps the open itself from waiting should the path have become a FIFO. It is
    // cleared again below, once the type is known, so that the writes block as usual.
    m_fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (m_fd < 0)
        return false;
    if (fstat(m_fd, &st) != 0 || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
        close(m_fd);
        m_fd = -1;
        errno = ESPIPE;
        return false;
    }
    fcntl(m_fd, F_SETFL, fcntl(m_fd, F_GETFL) & ~O_NONBLOCK);
    // The first chunk goes past the room kept for the headers. Until the first WriteHeaders that
    // room is a hole, and the file is not yet readable as an AVI.
    m_end = AVI_FIRST_CHUNK;
    // With no streams WriteChunk refuses every chunk, so an m_videoFormatSet left over from an
    // earlier recording does no harm before CreateVideoStream clears it.
    m_streamCount = 0;
    m_index.clear();
    return true;
}

// The place in m_streams is the stream number, and it also makes the first two characters of the
// chunk id: a video stream added first gets "00db", an audio stream added second "01wb".
bool CAviFileWriter::AddStream(const AviStreamHeader& header, const uint8_t* format, uint32_t formatBytes,
                               const char* name) {
    if (m_fd < 0 || m_streamCount >= 2)
        return false;
    Stream& s = m_streams[m_streamCount];
    s.header = header;
    // The caller's length is dropped because WriteChunk counts the samples as they are written.
    s.header.length = 0;
    s.format.assign(format, format + formatBytes);
    // Zero fill and a copy of at most 15 bytes keep the name terminated, which the strlen in
    // WriteHeaders relies on; a longer name is cut.
    memset(s.name, 0, sizeof(s.name));
    strncpy(s.name, name, sizeof(s.name) - 1);
    const char* suffix = header.type == AVI_STREAM_VIDEO ? "db" : "wb";
    const char code[5] = {char('0' + m_streamCount / 10), char('0' + m_streamCount % 10), suffix[0], suffix[1], 0};
    s.chunkId = AviFourcc(code);
    ++m_streamCount;
    return true;
}

bool CAviFileWriter::CreateVideoStream(const AviStreamHeader& header, const char* name) {
    if (m_streamCount != 0)
        return false;
    // A zeroed format stands in until SetVideoFormat, because WriteHeaders reads 40 bytes of
    // format from stream 0. Audio chunks can therefore be written before the video format is
    // known; the headers then state a size of 0 by 0.
    const uint8_t noFormat[AVI_BITMAP_INFO_BYTES] = {};
    m_videoFormatSet = false;
    return AddStream(header, noFormat, AVI_BITMAP_INFO_BYTES, name);
}

bool CAviFileWriter::SetVideoFormat(const AviStreamHeader& header, const AviBitmapInfo& format, const void* extra,
                                    uint32_t extraBytes) {
    // Refused once a frame is counted: frames already written carry the old chunk id and were made
    // for the old format. The limit on extra bytes keeps the headers within the room before
    // 'movi'.
    if (m_fd < 0 || m_streamCount == 0 || m_streams[0].header.length != 0 || extraBytes > AVI_MAX_FORMAT_EXTRA)
        return false;
    Stream& s = m_streams[0];
    s.header = header;
    s.header.length = 0;
    uint8_t bytes[AVI_BITMAP_INFO_BYTES];
    AviBitmapInfoWrite(format, bytes);
    s.format.assign(bytes, bytes + AVI_BITMAP_INFO_BYTES);
    s.format.insert(s.format.end(), static_cast<const uint8_t*>(extra), static_cast<const uint8_t*>(extra) + extraBytes);
    s.chunkId = AviFourcc(format.compression == AVI_BI_RGB ? "00db" : "00dc");
    m_videoFormatSet = true;
    return true;
}

bool CAviFileWriter::CreateAudioStream(const AviStreamHeader& header, const AviWaveFormat& format, const char* name) {
    // Exactly one stream must exist, so audio becomes stream 1, the number WriteAudio uses.
    if (m_streamCount != 1)
        return false;
    std::vector<uint8_t> out;
    CFieldWriter w(&out);
    w.U16(format.formatTag);
    w.U16(format.channels);
    w.U32(format.samplesPerSec);
    w.U32(format.avgBytesPerSec);
    w.U16(format.blockAlign);
    w.U16(format.bitsPerSample);
    // The fields add up to the 18 bytes passed on. The extra size is written as 0 whatever
    // format.extraSize says, since no extra bytes are stored.
    w.U16(0);  // no extra bytes follow
    return AddStream(header, out.data(), AVI_WAVE_FORMAT_BYTES, name);
}

// Appends a chunk in three steps: its bytes at m_end, its index entry and counts in memory, then
// the headers that take it into the file's sizes. The result doubles as the success flag: a
// written chunk takes at least its 8-byte head, so 0 can only mean failure.
uint64_t CAviFileWriter::WriteChunk(uint32_t stream, const void* data, uint32_t bytes, uint32_t samples, bool key) {
    if (m_fd < 0 || stream >= m_streamCount)
        return 0;
    // Head, data and pad byte: 5 bytes of data take 8 + 5 + 1 = 14 in the file, while the size
    // field and the index entry say 5.
    const uint64_t total = 8 + uint64_t(bytes) + (bytes & 1);
    // Room for this chunk, its index entry and the index header within a RIFF size.
    if (m_end + total + (m_index.size() + 1) * AVI_INDEX_ENTRY_BYTES + 8 > AVI_MAX_FILE)
        return 0;
    uint8_t header[8];
    memcpy(header, &m_streams[stream].chunkId, 4);  // already little-endian
    for (int i = 0; i < 4; ++i)
        header[4 + i] = uint8_t(bytes >> (8 * i));
    uint8_t pad = 0;
    struct iovec parts[3] = {{header, 8}, {const_cast<void*>(data), bytes}, {&pad, size_t(bytes & 1)}};
    // On failure m_end has not moved, so the next chunk overwrites whatever part of this one was
    // written.
    if (!WriteAll(m_fd, m_end, parts, (bytes & 1) ? 3 : 2))
        return 0;
    // The offset fits 32 bits because the check above keeps the whole file below 4 GiB.
    m_index.push_back({m_streams[stream].chunkId, key ? AVIIF_KEYFRAME : 0, uint32_t(m_end - AVI_MOVI_CODE), bytes});
    m_end += total;
    m_streams[stream].header.length += samples;
    // The chunk counts once the headers say so: a process killed before that leaves a
    // file that reads as it was after the chunk before.
    if (!WriteHeaders(m_end, false)) {
        // Everything the chunk changed is taken back, so the next chunk goes to the same place and
        // the index written by Close does not name this one.
        m_streams[stream].header.length -= samples;
        m_end -= total;
        m_index.pop_back();
        return 0;
    }
    return total;
}

uint64_t CAviFileWriter::WriteVideo(const void* data, uint32_t bytes, bool key) {
    // Without a format the stored frames could not be interpreted, and a later SetVideoFormat
    // would be refused because frames exist.
    if (!m_videoFormatSet)
        return 0;
    return WriteChunk(0, data, bytes, 1, key);
}

uint64_t CAviFileWriter::WriteAudio(const void* data, uint32_t bytes, uint32_t samples) {
    return WriteChunk(1, data, bytes, samples, true);
}

// Builds the whole front of the file in memory and writes it at offset 0. It is always 2048 bytes:
// the JUNK chunk takes up what the headers leave, so headers can change size, as when an audio
// stream is added late, without moving a chunk.
bool CAviFileWriter::WriteHeaders(uint64_t moviEnd, bool indexed) {
    std::vector<uint8_t> out;
    CFieldWriter w(&out);
    const AviStreamHeader* video = m_streamCount ? &m_streams[0].header : nullptr;
    uint32_t width = 0, height = 0, suggested = 0;
    uint64_t microSecPerFrame = 0, maxBytesPerSec = 0;
    for (uint32_t i = 0; i < m_streamCount; ++i)
        suggested = std::max(suggested, m_streams[i].header.suggestedBufferSize);
    if (video) {
        AviBitmapInfo info = AviBitmapInfoRead(m_streams[0].format.data());
        width = uint32_t(info.width);
        height = uint32_t(info.height < 0 ? -info.height : info.height);
        if (video->rate) {
            // Rounded to the nearest microsecond by adding half the rate: rate 30000 and scale
            // 1001 give (1001000000 + 15000) / 30000 = 33367. A rate of 0 leaves both values at 0.
            microSecPerFrame = (uint64_t(video->scale) * 1000000 + video->rate / 2) / video->rate;
            maxBytesPerSec = uint64_t(video->suggestedBufferSize) * video->rate / std::max(video->scale, 1u);
        }
    }
    w.U32(AVI_RIFF);
    // RIFF sizes leave out the id and the size field themselves, hence the 8. Once Close has
    // written the index, m_end lies after it, so the index is counted here but not in the 'movi'
    // size below.
    w.U32(uint32_t(m_end - 8));
    w.U32(AVI_FORM);
    size_t hdrl = w.BeginList(AVI_HDRL);
    size_t avih = w.BeginChunk(AVI_AVIH);
    // Both values are computed in 64 bits and capped, as a large scale or buffer size would
    // otherwise wrap in the 32-bit field.
    w.U32(uint32_t(std::min<uint64_t>(microSecPerFrame, 0xFFFFFFFF)));
    w.U32(uint32_t(std::min<uint64_t>(maxBytesPerSec, 0xFFFFFFFF)));
    w.U32(0);  // padding granularity
    w.U32(indexed ? AVIF_HASINDEX : 0);
    w.U32(video ? video->length : 0);
    w.U32(0);  // initial frames
    w.U32(m_streamCount);
    w.U32(suggested);
    w.U32(width);
    w.U32(height);
    // Four reserved fields, which bring the main header to 56 bytes.
    for (int i = 0; i < 4; ++i)
        w.U32(0);
    w.EndChunk(avih);
    for (uint32_t i = 0; i < m_streamCount; ++i) {
        const Stream& s = m_streams[i];
        size_t strl = w.BeginList(AVI_STRL);
        size_t strh = w.BeginChunk(AVI_STRH);
        w.U32(s.header.type);
        w.U32(s.header.handler);
        w.U32(0);  // flags
        w.U16(0);  // priority
        w.U16(0);  // language
        w.U32(0);  // initial frames
        w.U32(s.header.scale);
        w.U32(s.header.rate);
        w.U32(0);  // start
        w.U32(s.header.length);
        w.U32(s.header.suggestedBufferSize);
        w.U32(0);  // quality
        w.U32(s.header.sampleSize);
        w.U16(uint16_t(s.header.left));
        w.U16(uint16_t(s.header.top));
        w.U16(uint16_t(s.header.right));
        w.U16(uint16_t(s.header.bottom));
        w.EndChunk(strh);
        size_t strf = w.BeginChunk(AVI_STRF);
        w.Bytes(s.format.data(), s.format.size());
        w.EndChunk(strf);
        size_t strn = w.BeginChunk(AVI_STRN);
        w.Bytes(s.name, strlen(s.name) + 1);
        w.EndChunk(strn);
        w.EndChunk(strl);
    }
    w.EndChunk(hdrl);
    // JUNK up to the 'movi' list; two streams' headers, with the most codec bytes a format
    // holds, take less than the room.
    if (out.size() + 8 > AVI_MOVI_OFFSET)
        return false;
    // The JUNK data runs up to byte 2036, so the LIST that follows starts exactly there. Both ends
    // are even, so EndChunk adds no pad byte that would shift it.
    size_t junk = w.BeginChunk(AVI_JUNK);
    out.resize(AVI_MOVI_OFFSET, 0);
    w.EndChunk(junk);
    w.U32(AVI_LIST);
    // Counted from the 'movi' code, which is part of the list's data: a list without chunks has
    // size 2048 - 2044 = 4.
    w.U32(uint32_t(moviEnd - AVI_MOVI_CODE));
    w.U32(AVI_MOVI);
    return WriteBytes(m_fd, 0, out);
}

// The steps go on after a failure, so that the file gets the best headers possible and the
// descriptor is closed in any case; ok gathers the result.
bool CAviFileWriter::Close() {
    if (m_fd < 0)
        return true;
    std::vector<uint8_t> index;
    index.reserve(8 + m_index.size() * AVI_INDEX_ENTRY_BYTES);
    CFieldWriter w(&index);
    w.U32(AVI_IDX1);
    w.U32(uint32_t(m_index.size() * AVI_INDEX_ENTRY_BYTES));
    for (const IndexEntry& e : m_index) {
        w.U32(e.chunkId);
        w.U32(e.flags);
        w.U32(e.offset);
        w.U32(e.bytes);
    }
    // Without its index a file still holds its chunks; the reader then scans them. An
    // index cut short by a full disk is cut off whole (with any chunk cut short before
    // it): players that read past the file's stated end would take its entries for frames.
    const uint64_t moviEnd = m_end;
    bool ok = WriteBytes(m_fd, m_end, index);
    if (ok)
        m_end += index.size();
    else
        (void)!ftruncate(m_fd, off_t(m_end));
    // The call stands before && so that the headers are written even when the index failed; ok as
    // an argument then clears the index flag in them. The sync and the close below follow the same
    // pattern.
    ok = WriteHeaders(moviEnd, ok) && ok;
    // Synced before the part takes its final name.
    ok = fdatasync(m_fd) == 0 && ok;
    ok = close(m_fd) == 0 && ok;
    m_fd = -1;
    return ok;
}

// ---- CAviFileReader -----------------------------------------------------------------------

CAviFileReader::~CAviFileReader() {
    if (m_fd >= 0)
        close(m_fd);
}

const char* CAviFileReader::Open(const char* path) {
    // Without waiting for a FIFO's writer: what is not a file is refused by its type.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return "cannot open the file";
    return OpenDescriptor(fd);
}

const char* CAviFileReader::OpenDescriptor(int fd) {
    // A reader can be opened again: the descriptor of the file before is closed first. From here
    // on the reader owns the new one, and after a failure it stays held until the next open or the
    // destructor.
    if (m_fd >= 0)
        close(m_fd);
    m_fd = fd;
    m_frames.clear();
    struct stat st;
    if (fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode))
        return "not a file";
    m_size = uint64_t(st.st_size);
    return Parse();
}

// All reads of file content go through here. The range is tested by subtraction, so an offset or
// size taken from a damaged file cannot wrap around and pass. A file that shrank after it was
// opened makes pread return 0, which fails instead of looping.
bool CAviFileReader::ReadAt(uint64_t offset, void* dst, size_t bytes) const {
    if (offset > m_size || bytes > m_size - offset)
        return false;
    uint8_t* p = static_cast<uint8_t*>(dst);
    while (bytes) {
        ssize_t done = pread(m_fd, p, bytes, off_t(offset));
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        p += done;
        offset += uint64_t(done);
        bytes -= size_t(done);
    }
    return true;
}

// Walks the top-level chunks once and notes where the first header list, 'movi' list and index
// lie; later ones of the same kind are passed over. Frames are collected only after the walk,
// since they depend on the stream number that ParseHeaders finds.
const char* CAviFileReader::Parse() {
    uint8_t head[12];
    if (!ReadAt(0, head, 12) || Get32(head) != AVI_RIFF || Get32(head + 8) != AVI_FORM)
        return "not an AVI file";
    // The stated size may be less than the file's, as further sections can follow, but not more.
    const uint64_t end = 8 + uint64_t(Get32(head + 4));
    if (end > m_size)
        return "the file is truncated";
    bool headers = false;
    uint64_t movi = 0, moviEnd = 0, index = 0, indexEnd = 0;
    for (uint64_t at = 12; at + 8 <= end;) {
        ChunkHead chunk;
        if (!ReadChunkHead(at, &chunk))
            return "the file is truncated";
        if (chunk.end > end)
            return "a chunk runs past the end of the file";
        if (chunk.listType == AVI_HDRL && !headers) {
            if (const char* error = ParseHeaders(at + 12, chunk.end))
                return error;
            headers = true;
        } else if (chunk.listType == AVI_MOVI && !movi) {
            // Points to the 'movi' code itself, because index offsets count from there; the chunks
            // start 4 bytes later.
            movi = at + 8;
            moviEnd = chunk.end;
        } else if (chunk.id == AVI_IDX1 && !index) {
            index = at + 8;
            indexEnd = chunk.end;
        }
        at = chunk.Next();
    }
    if (!headers)
        return "no header list";
    // Zero means that no video stream was found: the digits of a real stream are ASCII characters
    // and never 0. Tested before the frame list, so a sound file gets this error even when it has
    // no 'movi' list.
    if (!m_streamDigits)
        return AVI_ERROR_NO_VIDEO;
    if (!movi)
        return "no frame list";
    if (index) {
        if (const char* error = ParseIndex(index, indexEnd, movi, moviEnd))
            return error;
    } else {
        ScanMovi(movi + 4, moviEnd);
    }
    ParseExtensions(end + (end & 1));
    return nullptr;
}

void CAviFileReader::ParseExtensions(uint64_t at) {
    // Files past about 1 GB go on in further 'AVIX' sections (OpenDML), each with its own
    // 'movi' list; their standard indexes ('ix##' chunks) tell the key frames. A section
    // cut short gives the frames it holds whole.
    std::unordered_map<uint64_t, bool> keys;
    // Frames from the first section keep the key flags they have; only those added from here on
    // are looked up in keys.
    const size_t first = m_frames.size();
    while (at + 12 <= m_size) {
        uint8_t head[12];
        if (!ReadAt(at, head, 12) || Get32(head) != AVI_RIFF || Get32(head + 8) != AVI_AVIX)
            break;
        // A section that claims more than the file holds is cut to the file's end, unlike the
        // first section, which Parse refuses in that case.
        const uint64_t end = std::min<uint64_t>(at + 8 + Get32(head + 4), m_size);
        for (uint64_t in = at + 12; in + 8 <= end;) {
            ChunkHead chunk;
            if (!ReadChunkHead(in, &chunk))
                break;
            if (chunk.listType == AVI_MOVI)
                ScanMovi(in + 12, std::min(chunk.end, end), &keys);
            in = chunk.Next();
        }
        at = end + (end & 1);
    }
    // Looked up only after all sections are scanned, as an index chunk may come before or after
    // the frames it describes. A frame that no index names does not count as a key frame.
    for (size_t i = first; i < m_frames.size(); ++i) {
        auto key = keys.find(m_frames[i].offset);
        m_frames[i].key = key != keys.end() && key->second;
    }
}

void CAviFileReader::ReadStandardIndex(uint64_t data, uint32_t bytes, std::unordered_map<uint64_t, bool>* keys) const {
    // wLongsPerEntry, bIndexSubType, bIndexType, nEntriesInUse, dwChunkId, qwBaseOffset,
    // dwReserved; then entries of dwOffset (from the base to a chunk's data) and dwSize
    // (the top bit set for a frame that is not a key frame).
    uint8_t head[24];
    // Accepts only entries of two 32-bit values in an index of chunks (type 1) for this stream's
    // frames. Any other index is ignored, and its frames then stay without key flags.
    if (bytes < 24 || !ReadAt(data, head, 24) || Get16(head) != 2 || head[3] != 1 || !IsStreamChunk(Get32(head + 8)))
        return;
    const uint64_t base = uint64_t(Get32(head + 12)) | uint64_t(Get32(head + 16)) << 32;
    // The stated count is limited to what the chunk can hold, so it cannot force a large
    // allocation: a 40-byte chunk has room for (40 - 24) / 8 = 2 entries.
    const uint32_t count = std::min<uint32_t>(Get32(head + 4), (bytes - 24) / 8);
    std::vector<uint8_t> entries(size_t(count) * 8);
    if (!ReadAt(data + 24, entries.data(), entries.size()))
        return;
    // The sum is the file offset of a chunk's data, the same value ScanMovi stores in
    // Frame::offset, which is what makes the lookup in ParseExtensions match.
    for (uint32_t i = 0; i < count; ++i)
        (*keys)[base + Get32(&entries[i * 8])] = (Get32(&entries[i * 8 + 4]) & 0x80000000u) == 0;
}

const char* CAviFileReader::ParseHeaders(uint64_t start, uint64_t end) {
    unsigned stream = 0;
    // Chunk ids have two decimal digits for the stream, so the walk stops after 100 streams.
    for (uint64_t at = start; at + 8 <= end && stream < 100;) {
        ChunkHead chunk;
        if (!ReadChunkHead(at, &chunk))
            return "the file is truncated";
        if (chunk.end > end)
            return "a header chunk runs past its list";
        if (chunk.listType == AVI_STRL) {
            uint8_t strh[AVI_STREAM_HEADER_BYTES];
            uint8_t strf[AVI_BITMAP_INFO_BYTES];
            std::vector<uint8_t> extra;
            bool hasHeader = false, hasFormat = false;
            // Starts after the list's id, size and type. Both strh and strf are gathered before
            // use, so their order does not matter; if one occurs twice, the last counts.
            for (uint64_t in = at + 12; in + 8 <= chunk.end;) {
                ChunkHead sub;
                if (!ReadChunkHead(in, &sub))
                    return "the file is truncated";
                if (sub.end > chunk.end)
                    return "a stream header runs past its list";
                if (sub.id == AVI_STRH && sub.bytes >= AVI_STREAM_HEADER_BYTES)
                    hasHeader = ReadAt(in + 8, strh, AVI_STREAM_HEADER_BYTES);
                else if (sub.id == AVI_STRF && sub.bytes >= AVI_BITMAP_INFO_BYTES) {
                    // Extra codec bytes past the limit are left out without an error. An audio
                    // format shorter than 40 bytes does not get here and leaves hasFormat false.
                    extra.resize(std::min<uint32_t>(sub.bytes - AVI_BITMAP_INFO_BYTES, AVI_MAX_FORMAT_EXTRA));
                    hasFormat = ReadAt(in + 8, strf, AVI_BITMAP_INFO_BYTES) &&
                                ReadAt(in + 8 + AVI_BITMAP_INFO_BYTES, extra.data(), extra.size());
                }
                in = sub.Next();
            }
            // Only the first complete video stream is taken; m_streamDigits is set together with
            // it and so also marks that one was found.
            if (!m_streamDigits && hasHeader && hasFormat && Get32(strh) == AVI_STREAM_VIDEO) {
                m_header.type = AVI_STREAM_VIDEO;
                m_header.handler = Get32(strh + 4);
                m_header.scale = Get32(strh + 20);
                m_header.rate = Get32(strh + 24);
                m_header.length = Get32(strh + 32);
                m_header.suggestedBufferSize = Get32(strh + 36);
                m_header.sampleSize = Get32(strh + 44);
                m_header.left = int16_t(Get16(strh + 48));
                m_header.top = int16_t(Get16(strh + 50));
                m_header.right = int16_t(Get16(strh + 52));
                m_header.bottom = int16_t(Get16(strh + 54));
                // Both are needed for a frame time: rate / scale is the frame rate, and either one
                // may be used as a divisor.
                if (!m_header.scale || !m_header.rate)
                    return "the video stream has no frame rate";
                m_format = AviBitmapInfoRead(strf);
                m_formatExtra = std::move(extra);
                // The two digits as they stand in the low half of a chunk id: stream 1 gives '0' |
                // '1' << 8 = 0x3130.
                m_streamDigits = uint32_t('0' + stream / 10) | uint32_t('0' + stream % 10) << 8;
            }
            // Streams of every kind are counted, because chunk ids number them all: a video stream
            // after an audio stream has chunks named "01dc" or "01db".
            ++stream;
        }
        at = chunk.Next();
    }
    return nullptr;
}

bool CAviFileReader::ReadChunkHead(uint64_t offset, ChunkHead* head) const {
    uint8_t bytes[12];
    if (!ReadAt(offset, bytes, 8))
        return false;
    head->id = Get32(bytes);
    head->bytes = Get32(bytes + 4);
    // Computed in 64 bits, so even the largest size does not wrap. The end may lie past the file
    // or the enclosing list; callers compare it with their own limit.
    head->end = offset + 8 + head->bytes;
    head->listType = 0;
    if (head->id == AVI_LIST && head->bytes >= 4 && ReadAt(offset + 8, bytes + 8, 4))
        head->listType = Get32(bytes + 8);
    return true;
}

bool CAviFileReader::IsStreamChunk(uint32_t id) const {
    // The first two characters of an id are its low half, the last two its high half: "00dc"
    // splits into 0x3030 and 0x6364.
    const uint32_t kind = id >> 16;
    return (id & 0xFFFF) == m_streamDigits && (kind == ('d' | 'b' << 8) || kind == ('d' | 'c' << 8));
}

const char* CAviFileReader::ParseIndex(uint64_t start, uint64_t end, uint64_t movi, uint64_t moviEnd) {
    // Parse has checked that the index lies inside the file, so this allocation is no larger than
    // the file.
    std::vector<uint8_t> bytes(size_t(end - start));
    if (!ReadAt(start, bytes.data(), bytes.size()))
        return "the file is truncated";
    // Offsets count from the 'movi' code; some writers give file offsets instead. The
    // first entry of the stream tells which.
    uint64_t base = 0;
    bool baseKnown = false;
    for (size_t at = 0; at + AVI_INDEX_ENTRY_BYTES <= bytes.size(); at += AVI_INDEX_ENTRY_BYTES) {
        const uint8_t* e = bytes.data() + at;
        const uint32_t id = Get32(e);
        if (!IsStreamChunk(id))
            continue;
        const bool key = (Get32(e + 4) & AVIIF_KEYFRAME) != 0;
        const uint64_t offset = Get32(e + 8);
        const uint32_t size = Get32(e + 12);
        if (!baseKnown) {
            uint8_t chunk[8];
            base = movi;
            // A base is right when the chunk found there carries the entry's id. With 'movi' at
            // 2044, offset 4 leads to the chunk at 2048, so the base is 2044; a writer that stores
            // file offsets gives 2048 itself, which fails the first test and passes the second
            // with base 0.
            if (!ReadAt(movi + offset, chunk, 8) || Get32(chunk) != id) {
                if (!ReadAt(offset, chunk, 8) || Get32(chunk) != id)
                    return "the index points outside the frame list";
                base = 0;
            }
            baseKnown = true;
        }
        const uint64_t data = base + offset + 8;
        // The order matters: data is compared with moviEnd first, so the subtraction cannot wrap.
        // Only the first entry is compared with its chunk; the others are checked for range alone.
        if (base + offset < movi + 4 || data > moviEnd || size > moviEnd - data)
            return "the index points outside the frame list";
        m_frames.push_back({data, size, key});
    }
    return nullptr;
}

void CAviFileReader::ScanMovi(uint64_t start, uint64_t end, std::unordered_map<uint64_t, bool>* keys) {
    for (uint64_t at = start; at + 8 <= end;) {
        ChunkHead chunk;
        if (!ReadChunkHead(at, &chunk))
            return;
        if (chunk.end > end)
            return;  // a chunk cut short ends the frames
        if (chunk.listType == AVI_REC) {
            // Only the group's head is stepped over, so its chunks are read like the others of the
            // list, and the walk runs on past the group's end without having to note it.
            at += 12;  // a 'rec ' group: its chunks follow
            continue;
        }
        if (IsStreamChunk(chunk.id))
            m_frames.push_back({at + 8, chunk.bytes, m_frames.empty()});
        else if (keys && (chunk.id & 0xFFFF) == ('i' | 'x' << 8) && (chunk.id >> 16) == m_streamDigits)
            ReadStandardIndex(at + 8, chunk.bytes, keys);
        at = chunk.Next();
    }
}

bool CAviFileReader::ReadFrame(uint32_t index, std::vector<uint8_t>* data) const {
    if (index >= m_frames.size())
        return false;
    const Frame& f = m_frames[index];
    // The size was checked against the list's end when the frame was added, so it is bounded by
    // the file. When the read fails, data has already been resized and its content must not be
    // used.
    data->resize(f.bytes);
    return ReadAt(f.offset, data->data(), f.bytes);
}

void AviDibMake(uint32_t width, uint32_t height, std::vector<uint8_t>* dib) {
    // Rows are padded to 4 bytes: at a width of 5, 15 bytes of pixels take a stride of (120 + 31)
    // / 32 * 4 = 16.
    const size_t bytes = size_t(AviDibStride(width, 24)) * height;
    dib->assign(AVI_BITMAP_INFO_BYTES + bytes, 0);
    AviBitmapInfo out = {};
    out.size = AVI_BITMAP_INFO_BYTES;
    out.width = int32_t(width);
    // Positive, so the picture is bottom-up: the first row in memory is the lowest one.
    out.height = int32_t(height);
    out.planes = 1;
    out.bitCount = 24;
    out.compression = AVI_BI_RGB;
    out.sizeImage = uint32_t(bytes);
    uint8_t header[AVI_BITMAP_INFO_BYTES];
    AviBitmapInfoWrite(out, header);
    memcpy(dib->data(), header, AVI_BITMAP_INFO_BYTES);
}

// ---- CAviFrameDecoder ---------------------------------------------------------------------

bool CAviFrameDecoder::Open(const AviBitmapInfo& format) {
    // A stride of 0 marks a decoder without a usable format, and Decode then returns null.
    // Clearing m_dib makes the next Decode build a header for the new size.
    m_stride = 0;
    m_dib.clear();
    if (format.compression != AVI_BI_RGB || (format.bitCount != 24 && format.bitCount != 32))
        return false;
    const uint64_t width = format.width > 0 ? uint64_t(format.width) : 0;
    // Widened before negation, because the smallest 32-bit value has no positive counterpart in 32
    // bits.
    const uint64_t height = format.height < 0 ? uint64_t(-int64_t(format.height)) : uint64_t(format.height);
    // Each side is limited before the product is tested. 16384 by 16384 is exactly 2^28 pixels and
    // is still accepted.
    if (!width || !height || width > 0xFFFF || height > 0xFFFF || width * height > AVI_MAX_FRAME_PIXELS)
        return false;
    m_format = format;
    m_stride = uint32_t(AviDibStride(uint32_t(width), 24));
    return true;
}

const uint8_t* CAviFrameDecoder::Decode(const uint8_t* data, size_t bytes) {
    if (!m_stride)
        return nullptr;
    const uint32_t width = uint32_t(m_format.width);
    const bool topDown = m_format.height < 0;
    const uint32_t height = topDown ? uint32_t(-int64_t(m_format.height)) : uint32_t(m_format.height);
    const uint64_t sourceStride = AviDibStride(width, m_format.bitCount);
    // The last row must be there with its padding too; bytes beyond the picture are ignored.
    if (bytes < sourceStride * height)
        return nullptr;
    // Made at the first frame that holds its pixels: a header alone claims any size.
    if (m_dib.empty())
        AviDibMake(width, height, &m_dib);
    uint8_t* out = m_dib.data() + AVI_BITMAP_INFO_BYTES;
    for (uint32_t y = 0; y < height; ++y, out += m_stride) {
        // Output rows run from the bottom up, so a top-down source is read from its last row: with
        // a height of 3, rows 2, 1, 0.
        const uint8_t* row = data + sourceStride * (topDown ? height - 1 - y : y);
        if (m_format.bitCount == 24) {
            memcpy(out, row, size_t(width) * 3);
            continue;
        }
        // Takes the first three bytes (blue, green, red) of each 4-byte pixel and drops the
        // fourth.
        for (uint32_t x = 0; x < width; ++x)
            memcpy(out + x * 3, row + x * 4, 3);
    }
    return m_dib.data();
}

}  // namespace Platform
