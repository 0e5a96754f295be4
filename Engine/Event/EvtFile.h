// Playback of an event log file: the stream reads the whole file into memory when the
// context that plays it is created, and hands all of it to the context at the first
// feed. A file that cannot be opened or read, or whose header is wrong or from another
// build, is reported in the log and plays nothing.
#pragma once

#include "Core/Basics/Types.h"
#include "Engine/Event/EvtRec.h"
#include "Services/File/File.h"

namespace Event {

class CStreamFile : public CEventStreamRecv {
public:
    explicit CStreamFile(const wchar* fileName);
    // Unlocks the file's bytes and closes it.
    ~CStreamFile() override;

    // Reads the file and marks the context unpaced; called inside the new context.
    void Open(EventContext* context) override;
    bool Feed(u32 bytesPending) override;

private:
    void EventFileFail(const char* format, ...);

    EventContext* m_context = nullptr;
    const u8* m_curr = nullptr;
    const u8* m_data = nullptr;
    HFile m_file = nullptr;
    wchar m_fileName[MAX_PATH_CHARS] = {};
    const u8* m_term = nullptr;
};

}  // namespace Event
