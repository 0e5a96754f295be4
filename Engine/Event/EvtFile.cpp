/*
 * Feeds a recorded event log back into the context that plays it. Open locks the file's bytes in
 * memory, checks header and build id, and leaves m_curr at the first record; Feed then hands on
 * the range from m_curr to m_term. Failures go through EventFileFail, which empties that range, so
 * Feed needs no separate error state.
 */
#include "Engine/Event/EvtFile.h"

#include <cstdarg>

#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"
#include "Core/Platform/Common/Log.h"
#include "Core/Platform/Linux/Common/Time.h"
#include "Engine/Event/EvtApi.h"

namespace Event {

CStreamFile::CStreamFile(const wchar* fileName) {
    if (ASSERT(fileName))
        StrCopy(m_fileName, fileName, arrsize(m_fileName));
}

CStreamFile::~CStreamFile() {
    if (m_file) {
        // An empty file can leave m_data null with the file open, so there may be nothing to
        // unlock.
        if (m_data)
            FileUnlockData(m_file, m_data);
        HandleClose(m_file);
    }
}

// A bad playback file is outside data: it is reported in the log, and the stream then
// gives nothing, so the context ends or goes on live as at the end of any recording.
void CStreamFile::EventFileFail(const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    StrPrintfV(text, arrsize(text), format, args);
    va_end(args);
    LogWrite(LOG_TYPE_ERROR, "%s", text);
    m_curr = m_term;
}

void CStreamFile::Open(EventContext* context) {
    if (!ASSERT(!m_context) || !ASSERT(!m_file))
        return;
    m_context = context;
    m_file = FileOpen(m_fileName, FILE_OPEN_READ);
    if (!m_file) {
        EventFileFail("Failed to open playback file '%S'", m_fileName);
        return;
    }
    u32 bytes = 0;
    m_data = static_cast<const u8*>(FileLockData(m_file, &bytes));
    // Null with a zero size is not a read failure; the header check below judges it.
    if (!m_data && bytes) {
        EventFileFail("Failed to open playback file '%S'", m_fileName);
        return;
    }
    m_curr = m_data;
    m_term = m_data + bytes;
    u32 buildId;
    if (!EventRecordReadHeader(&m_curr, m_term, &buildId)) {
        EventFileFail("Invalid playback file '%S'", m_fileName);
        return;
    }
    if (buildId != PlatformGetBuildId()) {
        EventFileFail("Incorrect build id for playback file '%S': found %u, expected %u", m_fileName, buildId,
                      PlatformGetBuildId());
        return;
    }
    EventPlaybackSetUnpaced();
}

bool CStreamFile::Feed(u32) {
    if (!ASSERT(m_context) || !m_file || m_curr == m_term)
        return false;
    u32 bytes = static_cast<u32>(m_term - m_curr);
    // bytes goes in as the amount offered and comes back as the amount taken; the rest stays for
    // the next feed.
    EventPlaybackFeed(m_context, m_curr, &bytes);
    m_curr += bytes;
    ASSERT(m_curr <= m_term);
    return bytes != 0;
}

}  // namespace Event
