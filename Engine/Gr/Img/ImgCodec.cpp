/*
 * Checks shared by the image codecs, and a reader that serves byte ranges of a file from memory or
 * through a read callback. Dims over the size limit are refused, and the refusal goes to the log
 * or, while a CImgOwnRefusal lives on the thread, into its record. The reader keeps a moving
 * buffer for forward reads and a fixed one for the file's end.
 */
#include "Engine/Gr/Img/ImgCodec.h"

#include <cstring>

#include "Core/Basics/Assert.h"
#include "Core/Platform/Common/Log.h"
#include "Core/Platform/Linux/Standalone/Mem.h"
#include "Engine/Gr/Img/ImgFmt.h"
#include "Engine/Gr/Img/ImgMem.h"

bool ImgCodecDimsFit(int format, const Coord2u& dims, bool cube) {
    return (cube ? ImgMemCalcCubeBytes(format, dims, 0) : ImgMemCalcBytes(format, dims, 0)) <= IMG_MAX_IMAGE_BYTES;
}

namespace {

// The innermost CImgOwnRefusal of this thread: whether one lives, and the dims it kept.
thread_local bool t_ownRefusal = false;
thread_local Coord2u t_tooLarge = {0, 0};

}  // namespace

// Saves the outer scope's state before clearing it, so scopes nest; they must end in reverse order
// on the thread that made them.
CImgOwnRefusal::CImgOwnRefusal() : m_outerActive(t_ownRefusal), m_outerDims(t_tooLarge) {
    t_ownRefusal = true;
    t_tooLarge = {0, 0};
}

CImgOwnRefusal::~CImgOwnRefusal() {
    t_ownRefusal = m_outerActive;
    t_tooLarge = m_outerDims;
}

bool CImgOwnRefusal::TooLarge(Coord2u* dims) {
    // A zero x can mean "none refused" because ImgCodecCheckDims rejects zero dims before it
    // records any.
    if (!t_ownRefusal || !t_tooLarge.x)
        return false;
    *dims = t_tooLarge;
    return true;
}

bool ImgCodecCheckDims(const char* codec, int format, const Coord2u& dims, bool cube) {
    if (!dims.x || !dims.y)
        return false;
    if (ImgCodecDimsFit(format, dims, cube))
        return true;
    // A later refusal in the same scope replaces the earlier one.
    if (t_ownRefusal)
        t_tooLarge = dims;
    else
        LogWrite(LOG_TYPE_ERROR, "%s: image of %u x %u is too large", codec, dims.x, dims.y);
    return false;
}

bool ImgCodecCorrupt(const char* function) {
    LogWrite(LOG_TYPE_ERROR, "%s(): corrupt data", function);
    return false;
}

bool ImgCodecSizeFile(ImgFileData* fileData, u64 bytes) {
    if (bytes >= MAX_ALLOC)
        return false;
    fileData->SetCount(static_cast<unsigned>(bytes));
    return true;
}

u32 ImgCodecAccept(const char* codec, int format, const Coord2u& dims, u32 levels, int* outFormat,
                   Coord2u* outDims, u32* outLevels) {
    if (!ImgCodecCheckDims(codec, format, dims, false))
        return 0;
    *outFormat = format;
    *outDims = dims;
    *outLevels = levels;
    return 1;
}

bool ImgCodecCanWrite(bool stored, int format, const Coord2u& dims, u32 levels, const u32* palette) {
    if (!stored || levels != 1 || !dims.x || !dims.y)
        return false;
    return format != GR_FORMAT_P_8 || ASSERT(palette);
}

// A pointer into the moving buffer holds only until a later call refills it.
const u8* CImgFileReader::At(u64 offset, u64 count) {
    // Subtracting keeps offset + count from wrapping: of 100 bytes, 20 at offset 90 fail because
    // 90 > 80.
    if (count > m_bytes || offset > m_bytes - count)
        return nullptr;
    if (m_data)
        return m_data + offset;
    if (offset >= m_start && offset + count <= m_start + m_held)
        return m_buffer.Ptr() + (offset - m_start);
    u64 tailStart = m_bytes < TAIL_BYTES ? 0 : m_bytes - TAIL_BYTES;
    if (offset >= tailStart) {
        // Zero held means not read yet, so an empty read is tried again on the next call but a
        // partial one is not.
        if (!m_tailHeld)
            m_tailHeld = m_read(m_context, tailStart, u32(m_bytes - tailStart), m_tail);
        // A short read: the file was cut, its end is gone.
        return m_tailHeld == m_bytes - tailStart ? m_tail + (offset - tailStart) : nullptr;
    }
    u64 want = m_bytes - offset < CHUNK_BYTES ? m_bytes - offset : CHUNK_BYTES;
    if (want < count)
        want = count;
    if (want >= MAX_ALLOC)
        return nullptr;
    // What the buffer already holds of the range moves to its front; the rest is read.
    u32 kept = 0;
    if (offset >= m_start && offset < m_start + m_held) {
        kept = u32(m_start + m_held - offset);
        // If the buffer holds bytes 0 to 99 and offset is 80, 20 bytes move down and reading
        // resumes at 100.
        memmove(m_buffer.Ptr(), m_buffer.Ptr() + (offset - m_start), kept);
    }
    if (m_buffer.Count() < want)
        m_buffer.SetCount(u32(want));
    m_start = offset;
    m_held = kept + m_read(m_context, offset + kept, u32(want) - kept, m_buffer.Ptr() + kept);
    // A short read still serves the caller if count bytes arrived, since want may be larger.
    return m_held >= count ? m_buffer.Ptr() : nullptr;
}
