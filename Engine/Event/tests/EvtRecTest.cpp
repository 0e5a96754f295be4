// The event log file: the recorder's bytes, its limits and the 50 MiB cut, and the reader.

#include <gtest/gtest.h>

#include <cstring>

#include "Core/Platform/Linux/Common/Time.h"
#include "Engine/Event/EvtApi.h"
#include "Engine/Event/EvtRec.h"
#include "Engine/Event/tests/EvtTestFiles.h"

using EvtTest::Bytes;

namespace {

// Records the events into a new log at path and closes it.
void RecordFile(const std::string& path, void (*write)(CEventRecorder*)) {
    {
        CEventRecorder recorder;
        // A failed ASSERT leaves only this helper, not the calling test, which then goes on to its
        // own checks.
        ASSERT_TRUE(EventRecordOpen(&recorder, EvtTest::Wide(path).c_str()));
        write(&recorder);
        EXPECT_TRUE(EventRecordFlush(&recorder, true));
    }
    // Has to follow the recorder's scope: the callers read the file straight after, so its closing
    // must be complete by then.
    EventRecordWaitClosed();
}

Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(EvtRecTest, OneEventRecordingHasTheseBytes) {
    EvtTest::TempDir dir;
    std::string path = dir.Path("one.log");
    RecordFile(path, [](CEventRecorder* recorder) {
        u32 ms = 0x11223344;
        EXPECT_TRUE(EventRecordWrite(recorder, ADVANCE, 4, &ms, 1));
    });
    // The header bytes expected below depend on this id: 3361 is 0x0D21, stored low byte first as
    // 21 0D 00 00.
    EXPECT_EQ(PlatformGetBuildId(), 3361u);
    // After the 8-byte header comes one id byte, 0x81, which is id 1 with the source bit 0x80,
    // then the four payload bytes low byte first. ADVANCE has a fixed size, so no size field is
    // written.
    EXPECT_EQ(EvtTest::ReadBytes(path),
              (Bytes{'r', 't', 'v', 'e', 0x21, 0x0D, 0, 0, 0x81, 0x44, 0x33, 0x22, 0x11}));
}

TEST(EvtRecTest, EmptyRecordingStillHasItsHeader) {
    EvtTest::TempDir dir;
    std::string path = dir.Path("empty.log");
    RecordFile(path, [](CEventRecorder*) {});
    EXPECT_EQ(EvtTest::ReadBytes(path), EvtTest::LogHeader());
}

TEST(EvtRecTest, RecordLayoutsFollowTheSizeTable) {
    EvtTest::TempDir dir;
    std::string path = dir.Path("layouts.log");
    RecordFile(path, [](CEventRecorder* recorder) {
        u64 checksum = 0x0102030405060708ull;
        u8 post[3] = {7, 8, 9};
        EXPECT_TRUE(EventRecordWrite(recorder, EVENT_POST, 0, nullptr, 0));  // variable, empty
        EXPECT_TRUE(EventRecordWrite(recorder, EVENT_POST, 3, post, 1));
        EXPECT_TRUE(EventRecordWrite(recorder, DESTROY, 0, nullptr, 1));
        EXPECT_TRUE(EventRecordWrite(recorder, EVENT_CHECKSUM, 8, &checksum, 0));
    });
    // EVENT_POST carries a two-byte size even when it is 0. DESTROY is the id byte alone, 0x06 |
    // 0x80, and EVENT_CHECKSUM is its id and 8 bytes without a size. The records take 3 + 6 + 1 +
    // 9 = 19 bytes.
    Bytes expected = Concat(EvtTest::LogHeader(), Bytes{0x1E, 0, 0, 0x9E, 3, 0, 7, 8, 9, 0x86, 0x25, 8, 7, 6, 5, 4,
                                                         3, 2, 1});
    Bytes file = EvtTest::ReadBytes(path);
    ASSERT_EQ(file, expected);

    // The reader gives the same records back.
    const u8* cursor = file.data();
    const u8* term = file.data() + file.size();
    u32 buildId;
    // Moves cursor past the header; each EventRecordRead then moves it on by one record, which is
    // why it must end exactly at term.
    ASSERT_TRUE(EventRecordCheckHeader(&cursor, term, &buildId));
    struct Record {
        u32 id, bytes;
        int source;
    } const records[] = {{EVENT_POST, 0, 0}, {EVENT_POST, 3, 1}, {DESTROY, 0, 1}, {EVENT_CHECKSUM, 8, 0}};
    for (const Record& want : records) {
        u32 id, bytes;
        int source;
        // Null means that reading stopped, so records without payload must also give a non-null
        // pointer.
        ASSERT_NE(EventRecordRead(&cursor, term, &id, &bytes, &source), nullptr);
        EXPECT_EQ(id, want.id);
        EXPECT_EQ(bytes, want.bytes);
        EXPECT_EQ(source, want.source);
    }
    EXPECT_EQ(cursor, term);
}

TEST(EvtRecTest, RecorderDestroyedWithoutClosingFlushDeletesItsLog) {
    EvtTest::TempDir dir;
    std::string path = dir.Path("gone.log");
    {
        CEventRecorder recorder;
        ASSERT_TRUE(EventRecordOpen(&recorder, EvtTest::Wide(path).c_str()));
        u32 ms = 5;
        EventRecordWrite(&recorder, ADVANCE, 4, &ms, 1);
        // A flush without the closing flag succeeds but doesn't mark the log as finished, so
        // destroying the recorder removes the file.
        EXPECT_TRUE(EventRecordFlush(&recorder, false));
    }
    // The deletion may still be under way when the destructor returns, so the wait comes before
    // looking for the file.
    EventRecordWaitClosed();
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(EvtRecTest, UnopenableLogIsReportedAndRecordsStopAtTheLimit) {
    EvtTest::LogCapture log;
    CEventRecorder recorder;
    EXPECT_FALSE(EventRecordOpen(&recorder, u"/nonexistent-dir/x.log"));
    EXPECT_TRUE(log.WaitFor("EvtRec: unable to open '/nonexistent-dir/x.log' ("));
    EXPECT_FALSE(EventRecordFlush(&recorder, false));

    // Without a file the records stay pending: those that would pass the limit are dropped.
    EventRecordSetMaxPending(&recorder, FILE_FLUSH_CHUNK_SIZE + 1);
    static u8 payload[60000];
    int written = 0;
    for (int i = 0; i < 10; ++i)
        written += EventRecordWrite(&recorder, EVENT_POST, sizeof(payload), payload, 1);
    // Eight records make 480024 bytes. A ninth would make 540027, past the limit of 524289, so the
    // last two writes return false and leave pending as it is.
    EXPECT_EQ(written, 8);  // 8 x 60003 bytes fit below 512 KiB + 1
    EXPECT_EQ(recorder.pending, 8u * 60003u);
}

TEST(EvtRecTest, VariablePayloadThatDoesNotFitItsSizeIsRefused) {
    CEventRecorder recorder;
    static u8 payload[0x10001];
    // The size field has two bytes, so 0xFFFF is the largest size it can state. The refused record
    // adds nothing to pending, not even its id byte.
    EXPECT_FALSE(EventRecordWrite(&recorder, EVENT_POST, 0x10000, payload, 1));
    EXPECT_EQ(recorder.pending, 0u);
    EXPECT_TRUE(EventRecordWrite(&recorder, EVENT_POST, 0xFFFF, payload, 1));
    // The 3 extra bytes are the id byte and the two-byte size.
    EXPECT_EQ(recorder.pending, 0xFFFFu + 3);
}

TEST(EvtRecTest, LogReaching50MiBRestartsAfterItsHeader) {
    EvtTest::TempDir dir;
    std::string path = dir.Path("long.log");
    EvtTest::LogCapture log;
    constexpr u32 RECORDS = 900;
    constexpr u32 PAYLOAD = 60000;  // 8 records per 512 KiB flush
    {
        CEventRecorder recorder;
        ASSERT_TRUE(EventRecordOpen(&recorder, EvtTest::Wide(path).c_str()));
        static u8 payload[PAYLOAD];
        for (u32 i = 0; i < RECORDS; ++i) {
            // The record's index at the start of its payload shows later which records survived
            // the restart.
            memcpy(payload, &i, sizeof(i));
            ASSERT_TRUE(EventRecordWrite(&recorder, EVENT_POST, PAYLOAD, payload, 1));
        }
        EventRecordFlush(&recorder, true);
    }
    EventRecordWaitClosed();
    EXPECT_TRUE(log.WaitFor("EvtRec: '" + path + "' reached 52428800 bytes"));

    // 109 flushes of 8 records reach 8 + 109 x 480024 bytes; the 110th would pass 50 MiB
    // and starts the log again with record 872.
    Bytes file = EvtTest::ReadBytes(path);
    // 109 flushes x 8 records puts records 0 to 871 before the restart. The 28 that follow leave a
    // file of 8 + 28 x 60003 = 1680092 bytes.
    constexpr u32 FIRST = 872;
    ASSERT_EQ(file.size(), 8u + (RECORDS - FIRST) * (PAYLOAD + 3));
    const u8* cursor = file.data();
    const u8* term = file.data() + file.size();
    u32 buildId;
    ASSERT_TRUE(EventRecordCheckHeader(&cursor, term, &buildId));
    for (u32 want = FIRST; want < RECORDS; ++want) {
        u32 id, bytes;
        const void* data = EventRecordRead(&cursor, term, &id, &bytes, nullptr);
        ASSERT_NE(data, nullptr);
        u32 index;
        memcpy(&index, data, sizeof(index));
        ASSERT_EQ(index, want);
    }
}

TEST(EvtRecTest, HeaderChecks) {
    struct Case {
        const char* name;
        Bytes bytes;
        // Result of EventRecordReadHeader, which accepts any build id behind the right tag;
        // current is the result of the stricter checks, which also want the running build's id.
        bool tagOk;
        u32 buildId;
        // A full 8-byte header is consumed even when its tag is wrong; a shorter input leaves the
        // cursor where it was.
        ptrdiff_t advance;
        bool current;
    } const cases[] = {
        {"shorter than a header", {'r', 't', 'v', 'e', 0x21, 0x0D, 0}, false, 0, 0, false},
        {"header only", EvtTest::LogHeader(), true, 3361, 8, true},
        {"wrong tag", {'r', 't', 'v', 'x', 0x21, 0x0D, 0, 0}, false, 0, 8, false},
        {"another build", EvtTest::LogHeader(7), true, 7, 8, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const u8* cursor = c.bytes.data();
        // Starts at a value no case expects, so the 0 wanted after a failure proves that the
        // function wrote it.
        u32 buildId = 99;
        EXPECT_EQ(EventRecordReadHeader(&cursor, cursor + c.bytes.size(), &buildId), c.tagOk);
        EXPECT_EQ(buildId, c.buildId);
        EXPECT_EQ(cursor - c.bytes.data(), c.advance);
        cursor = c.bytes.data();
        EXPECT_EQ(EventRecordCheckHeader(&cursor, cursor + c.bytes.size(), &buildId), c.current);
        // The stream variant takes a byte count instead of an end pointer, but must give the same
        // verdict and stop at the same place.
        const u8* stream = c.bytes.data();
        EXPECT_EQ(EventStreamCheckHeader(u32(c.bytes.size()), &stream, &buildId), c.current);
        EXPECT_EQ(stream, cursor);
    }
}

TEST(EvtRecTest, ReaderStopsAtIncompleteAndInvalidRecords) {
    struct Case {
        const char* name;
        Bytes bytes;
        // Null skips the log check. Those records are merely cut: {0x1E, 4} has one of its two
        // size bytes, {0x81, 1, 2, 3} three of its four payload bytes.
        const char* logged;
    } const cases[] = {
        {"id 38", {0x26, 0, 0, 0, 0}, "Event log file invalid"},
        {"id 127 with the source bit", {0xFF}, "Event log file invalid"},
        {"size cut", {0x1E, 4}, nullptr},
        {"payload cut", {0x81, 1, 2, 3}, nullptr},
        {"creation record shorter than its header", {0x04, 4, 0, 1, 2, 3, 4}, "Event log file invalid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each case empties the collected lines, so a message from an earlier
        // case can't satisfy this one.
        EvtTest::LogCapture log;
        const u8* cursor = c.bytes.data();
        u32 id = 1, bytes = 1;
        EXPECT_EQ(EventRecordRead(&cursor, c.bytes.data() + c.bytes.size(), &id, &bytes, nullptr), nullptr);
        // On failure the cursor stays at the start of the record and both outputs, preset to 1,
        // are zeroed.
        EXPECT_EQ(cursor, c.bytes.data());
        EXPECT_EQ(id, 0u);
        EXPECT_EQ(bytes, 0u);
        if (c.logged) {
            EXPECT_TRUE(log.WaitFor(c.logged));
        }
    }
}

}  // namespace
