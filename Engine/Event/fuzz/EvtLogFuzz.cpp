// Reads an event log as playback does: the header, then records until the reader stops.
// Every record it returns must lie inside the input and carry an id below 38.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "Engine/Event/EvtRec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const u8* cursor = data;
    const u8* term = data + size;
    u32 buildId;
    EventRecordReadHeader(&cursor, term, &buildId);
    u32 id, bytes;
    int source;
    while (const void* payload = EventRecordRead(&cursor, term, &id, &bytes, &source)) {
        const u8* at = static_cast<const u8*>(payload);
        if (id >= EVENT_RECORD_IDS || at < data || at + bytes > term || cursor != at + bytes)
            abort();
    }
    return 0;
}
