// Recording a context and playing it back: identical event sequences, step checksums,
// signals that hold a replay, mirrors, and bad playback files.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Core/Common/Prop.h"
#include "Core/Platform/Linux/Common/Time.h"
#include "Engine/Event/EvtApi.h"
#include "Engine/Event/EvtFile.h"
#include "Engine/Event/tests/EvtTestSupport.h"
#include "Engine/Event/tests/EvtTestFiles.h"
#include "Platform/Kernel/Clock.h"

using EvtTest::Bytes;
using EvtTest::g_tick;
using EvtTest::TestSystemTime;
using EvtTest::TestTick;

namespace {

u64 PlaybackPerf() { return u64(g_tick) * 1000000; }
const Platform::ClockSource PLAYBACK_CLOCK = {TestTick, TestSystemTime, PlaybackPerf};

using Lines = std::vector<std::string>;
std::map<Event::EventContext*, Lines> g_logs;
std::map<Event::EventContext*, Lines> g_mismatches;
Event::EventContext* g_first;  // the first context whose handlers ran
Event::EventContext* g_initContext;  // the last context whose init handler ran
u64 g_salt;                    // added to the step checksums of every context but the first
Lines g_modes;                 // what the context says of itself at each post
bool g_probe;                  // also save the record at a context's first post, into g_saves
Lines g_saves;                 // what EventRecordSave and the source queries give there
std::set<Event::EventContext*> g_saved;

enum : u32 { PLAYBACK_POST_END = 9 };

// (virtual time, id, payload) of every event a context's handlers see.
void OnAny(const EventMsg* msg, const void* payload) {
    Event::EventContext* context = EventContextGet();
    if (!g_first)
        g_first = context;
    char text[64];
    if (msg->id == EVENT_CHECKSUM_MISMATCH) {
        EventChecksumMismatchPayload mismatch;
        memcpy(&mismatch, payload, sizeof(mismatch));
        snprintf(text, sizeof(text), "own - recorded = %llu",
                 (unsigned long long)(mismatch.computed - mismatch.recorded));
        g_mismatches[context].push_back(text);
        return;
    }
    Lines& log = g_logs[context];
    // The clock exists once a creation event was delivered.
    if (context->flags & CONTEXT_TIME_SET)
        snprintf(text, sizeof(text), "t=%u id=%u:", TimeGetMs(), msg->id);
    else
        snprintf(text, sizeof(text), "t=- id=%u:", msg->id);
    std::string line = text;
    for (u32 i = 0; i < msg->bytes; ++i) {
        snprintf(text, sizeof(text), " %02x", static_cast<const u8*>(payload)[i]);
        line += text;
    }
    log.push_back(line);
    if (msg->id == EVENT_STEP) {
        // The checksum of a step: a hash of everything the context has seen.
        u64 hash = 1469598103934665603ull;
        for (const std::string& seen : log)
            for (char c : seen)
                hash = (hash ^ u8(c)) * 1099511628211ull;
        *static_cast<u64*>(msg->extra) = hash + (context == g_first ? 0 : g_salt);
    }
    if (msg->id == EVENT_POST) {
        const bool playback = EventContextIsPlayback();
        snprintf(text, sizeof(text), "playback=%d open=%d done=%d", int(playback), int(EventContextIsOpen(context)),
                 playback ? EventPlaybackIsDone() : -1);
        g_modes.push_back(text);
        if (g_probe && g_saved.insert(context).second) {
            wchar saved[MAX_PATH_CHARS];
            saved[0] = u'?';
            const int result = EventRecordSave(MAX_PATH_CHARS, saved);
            snprintf(text, sizeof(text), "recordPlayback=%d source=%d save=%d ", EventContextIsRecordPlayback(),
                     EventIsSource(), result);
            g_saves.push_back(text + std::string(saved, saved + std::char_traits<wchar>::length(saved)));
        }
        EventPostHeader header;
        memcpy(&header, payload, sizeof(header));
        // A mirror replays the post too, but ends with its parent.
        if (header.code == PLAYBACK_POST_END && !EventIsReplayed())
            EventContextEnd();
    }
}

void RegisterAll(bool withCreate) {
    for (int id = 0; id < EVENTS; ++id)
        if (id != EVENT_TIMER && id != EVENT_INIT && (withCreate || id != EVENT_CREATE))
            EventRegisterHandler(id, OnAny, 0);
}
void OnPlaybackCreate(const EventMsg* msg, const void* payload) {
    RegisterAll(false);
    OnAny(msg, payload);
}
void OnInit(const EventMsg*, const void*) {
    g_initContext = EventContextGet();
    RegisterAll(true);
}

class EvtPlaybackTest : public testing::Test {
protected:
    void SetUp() override {
        PropStart();
        Platform::ClockSetTestSource(&PLAYBACK_CLOCK);
        EventSetManualRun(true);
        g_logs.clear();
        g_mismatches.clear();
        g_modes.clear();
        g_probe = false;
        g_saves.clear();
        g_saved.clear();
        g_first = nullptr;
        g_initContext = nullptr;
        g_salt = 0;
        g_tick = 1000;
    }
    void TearDown() override {
        EventReset();
        Platform::ClockSetTestSource(nullptr);
    }
    static u32 Pass(u32 tick) {
        g_tick = tick;
        return EventRunContexts(1);
    }
    // Runs passes until no context is left (bounded).
    static void RunToEnd(u32 tick) {
        for (int i = 0; i < 1000; ++i)
            if (Pass(tick) == 0xFFFFFFFF)
                return;
        ADD_FAILURE() << "the contexts did not end";
    }
    static int Post(Event::EventContext* context, u32 code, u32 value) {
        return EventPostData(context, 1, code, &value, sizeof(value));
    }
    // A short live session of the main context, recorded at path: creation data, posts
    // between steps of different lengths, a signal when given, then quitting.
    static Lines Record(const std::string& path, u32 signal) {
        u32 createData = 0xC0FFEE;
        EventStart(OnPlaybackCreate, sizeof(createData), &createData, EvtTest::Wide(path).c_str());
        Pass(1000);
        Event::EventContext* context = g_first;
        EXPECT_EQ(Post(context, 1, 11), 1);
        Pass(1016);
        if (signal)
            EventSignal(context, signal);
        EXPECT_EQ(Post(context, 2, 22), 1);
        Pass(1049);
        Pass(1050);
        EventQuit();
        RunToEnd(1060);  // the end waits for the log file to be written
        Lines lines = g_logs[context];
        g_logs.clear();
        g_first = nullptr;
        EventReset();
        return lines;
    }
};

TEST_F(EvtPlaybackTest, ReplayHasTheRecordedSequenceAndChecksums) {
    EvtTest::TempDir dir;
    std::string path = dir.Path("session.log");
    Lines recorded = Record(path, 0);
    ASSERT_GE(recorded.size(), 10u);
    EXPECT_EQ(recorded.front(), "t=1000 id=4: 00 00 cd ac 4f da cd 01 e8 03 00 00 04 00 00 00 ee ff c0 00");

    // The replay runs at another real time and as fast as the passes come; the handlers
    // still see the recorded times and payloads, and compute the recorded checksums.
    g_tick = 50000;
    EventStartPlayback(OnPlaybackCreate, EvtTest::Wide(path).c_str());
    RunToEnd(50000);
    ASSERT_EQ(g_logs.size(), 1u);
    EXPECT_EQ(g_logs.begin()->second, recorded);
    EXPECT_TRUE(g_mismatches.empty());
    // The live context and its replay each tell what they are at their two posts.
    EXPECT_EQ(g_modes, (Lines{"playback=0 open=1 done=-1", "playback=0 open=1 done=-1", "playback=1 open=1 done=0",
                              "playback=1 open=1 done=0"}));
}

TEST_F(EvtPlaybackTest, ReplayThatComputesOtherChecksumsReportsEachStep) {
    EvtTest::TempDir dir;
    std::string path = dir.Path("session.log");
    Lines recorded = Record(path, 0);
    size_t steps = 0;
    for (const std::string& line : recorded)
        steps += line.find(" id=2:") != std::string::npos;

    // The playback context is not the first context of this run, so its checksums are salted.
    g_first = reinterpret_cast<Event::EventContext*>(1);
    g_salt = 5;
    EventStartPlaybackInit(OnInit, EvtTest::Wide(path).c_str(), 0);
    RunToEnd(2000);
    ASSERT_EQ(g_logs.size(), 1u);
    EXPECT_EQ(g_logs.begin()->second, recorded);
    ASSERT_EQ(g_mismatches.size(), 1u);
    EXPECT_EQ(g_mismatches.begin()->second, Lines(steps, "own - recorded = 5"));
}

TEST_F(EvtPlaybackTest, SignalHoldsTheReplayUntilItIsGiven) {
    EvtTest::TempDir dir;
    std::string path = dir.Path("signal.log");
    Lines recorded = Record(path, 5);
    for (bool early : {false, true}) {
        SCOPED_TRACE(early ? "signalled before its record" : "signalled while waiting");
        g_logs.clear();
        g_first = nullptr;
        Event::EventContext* context = nullptr;
        EventStartPlaybackInit(OnInit, EvtTest::Wide(path).c_str(), 0);
        context = g_initContext;
        ASSERT_NE(context, nullptr);
        Pass(3000);
        if (early)
            EventSignal(context, 5);
        for (int i = 0; i < 10; ++i)
            Pass(3000);
        Lines& seen = g_logs[context];
        if (!early) {
            // Stopped before the signal: the second post of the session is not replayed yet.
            ASSERT_LT(seen.size(), recorded.size());
            EXPECT_EQ(seen, Lines(recorded.begin(), recorded.begin() + seen.size()));
            EXPECT_EQ(Pass(3000), EVENT_MAX_SLEEP_MS);
            EventSignal(context, 0);  // 0 is never awaited
            EXPECT_EQ(Pass(3000), EVENT_MAX_SLEEP_MS);
            EventSignal(context, 5);
        }
        RunToEnd(3000);
        EXPECT_EQ(seen, recorded);
        EventReset();
    }
}

TEST_F(EvtPlaybackTest, MirrorReplaysEachStepOfItsParent) {
    for (u64 salt : {0, 3}) {
        SCOPED_TRACE(salt);
        g_logs.clear();
        g_mismatches.clear();
        g_first = nullptr;
        g_salt = salt;
        g_tick = 1000;
        u32 createData = 77;
        Event::EventContext* parent =
            EventStartWithMirrors(OnInit, 0, sizeof(createData), &createData, nullptr, 1, nullptr, nullptr);
        ASSERT_NE(parent, nullptr);
        g_first = parent;
        Pass(1000);
        EXPECT_EQ(Post(parent, 1, 5), 1);
        Pass(1010);
        EXPECT_EQ(Post(parent, PLAYBACK_POST_END, 0), 1);
        RunToEnd(1030);
        ASSERT_EQ(g_logs.size(), 2u);
        Event::EventContext* mirror = g_initContext;
        ASSERT_NE(mirror, parent);
        EXPECT_EQ(g_logs[mirror], g_logs[parent]);
        EXPECT_EQ(g_mismatches.count(parent), 0u);
        // Each full step of the parent is checked; the last one ends at DESTROY, before its step event.
        EXPECT_EQ(g_mismatches[mirror], salt ? Lines(2, "own - recorded = 3") : Lines{});
        EventReset();
    }
}

TEST_F(EvtPlaybackTest, BadPlaybackFilesAreReportedAndPlayNothing) {
    EvtTest::TempDir dir;
    Bytes appActive = {0x80, 1, 0, 0, 0};
    Bytes badId = EvtTest::LogHeader();
    badId.insert(badId.end(), appActive.begin(), appActive.end());
    badId.push_back(0x26);
    badId.insert(badId.end(), appActive.begin(), appActive.end());
    // Time that moves before the creation record set the clock: the records are skipped.
    Bytes early = EvtTest::LogHeader();
    for (int i = 0; i < 2; ++i)
        early.insert(early.end(), {0x81, 16, 0, 0, 0});
    early.insert(early.end(), appActive.begin(), appActive.end());
    struct Case {
        const char* file;  // null: the file does not exist
        Bytes bytes;
        std::string before, after;  // the message around the file's path; empty: none
        Lines replayed;
    } const cases[] = {
        {nullptr, {}, "Failed to open playback file '", "'", {}},
        {"short.log", {'r', 't', 'v', 'e'}, "Invalid playback file '", "'", {}},
        {"header.log", EvtTest::LogHeader(), "", "", {}},
        {"old.log", EvtTest::LogHeader(3360), "Incorrect build id for playback file '", "': found 3360, expected 3361",
         {}},
        {"bad.log", badId, "Event log file invalid", "", {"t=- id=0: 01 00 00 00"}},
        {"early.log", early, "Playback record 1 skipped: the log is damaged", "", {"t=- id=0: 01 00 00 00"}},
    };
    for (const Case& c : cases) {
        std::string path = dir.Path(c.file ? c.file : "missing.log");
        SCOPED_TRACE(path);
        if (c.file)
            EvtTest::WriteBytes(path, c.bytes);
        std::string expected = c.before.empty() ? "" : c.before + (c.after.empty() ? "" : path + c.after);
        EvtTest::LogCapture log;
        g_logs.clear();
        g_first = nullptr;
        EventStartPlaybackInit(OnInit, EvtTest::Wide(path).c_str(), 0);
        RunToEnd(1000);
        if (!expected.empty()) {
            EXPECT_TRUE(log.WaitFor(expected)) << expected;
        }
        // The context ends with its stream: only what came before the fault, then DESTROY.
        Lines want = c.replayed;
        want.push_back("t=- id=6:");
        ASSERT_EQ(g_logs.size(), 1u);
        EXPECT_EQ(g_logs.begin()->second, want);
        EventReset();
    }
}

// At a context's first post: whether it plays back while recording, whether the post came
// from the event source, and what saving its record gives (the path, and 1 once written).
TEST_F(EvtPlaybackTest, ContextsTellWhatTheyRecordAndWhereTheirEventsCameFrom) {
    EvtTest::TempDir dir;
    std::string path = dir.Path("session.log");
    Record(path, 0);
    g_probe = true;

    std::string live = dir.Path("live.log");
    u32 createData = 1;
    EventStart(OnPlaybackCreate, sizeof(createData), &createData, EvtTest::Wide(live).c_str());
    Pass(5000);
    ASSERT_TRUE(g_first);
    EXPECT_EQ(Post(g_first, 1, 11), 1);
    Pass(5016);
    EventQuit();
    RunToEnd(5030);  // the end waits for the record's writes
    EventReset();
    EXPECT_GT(EvtTest::ReadBytes(live).size(), EvtTest::LogHeader().size());
    EXPECT_EQ(g_saves, Lines{"recordPlayback=0 source=1 save=1 " + live});

    struct Case {
        const char* name;
        u32 flags;
        const char* recordFile;  // null: none
        bool live;               // nothing to play: the context goes on live and is posted to
        std::string save;
    } const CASES[] = {
        {"file playback", CONTEXT_CREATE_PLAYBACK, nullptr, false, "recordPlayback=0 source=1 save=0 "},
        {"playback naming a record", CONTEXT_CREATE_PLAYBACK, "named.log", false, "recordPlayback=0 source=1 save=1 "},
        {"playback that records", CONTEXT_CREATE_PLAYBACK | CONTEXT_CREATE_RECORD_PLAYBACK, "again.log", false,
         "recordPlayback=1 source=1 save=1 "},
        // A post reaching a playback context live is not a source event.
        {"playback posted to live", CONTEXT_CREATE_PLAYBACK, nullptr, true, "recordPlayback=0 source=0 save=0 "},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.name);
        g_saves.clear();
        g_saved.clear();
        std::string record = c.recordFile ? dir.Path(c.recordFile) : "";
        Event::EventContext* context =
            c.live ? EventContextCreate(c.flags, OnInit, 0, 0, nullptr, nullptr, nullptr)
                   : EventContextCreate(c.flags | CONTEXT_CREATE_END_WITH_PLAYBACK, OnInit, 0, 0, nullptr, nullptr,
                                        new Event::CStreamFile(EvtTest::Wide(path).c_str()), nullptr,
                                        EvtTest::Wide(record).c_str());
        if (c.live) {
            EXPECT_EQ(Post(context, PLAYBACK_POST_END, 0), 1);
        }
        ASSERT_TRUE(EventContextEnqueue(context));
        RunToEnd(6000);
        EXPECT_EQ(g_saves, Lines{c.save + record});
        EventReset();
        // Only a context that records while it plays back writes its record.
        if (c.recordFile) {
            EXPECT_EQ(c.flags & CONTEXT_CREATE_RECORD_PLAYBACK ? true : false,
                      EvtTest::ReadBytes(record).size() > EvtTest::LogHeader().size());
        }
    }
}

// A stream that hands the context log records it holds in memory, all it can take at once.
class CMemoryStream : public CEventStreamRecv {
public:
    explicit CMemoryStream(Bytes records) : m_records(std::move(records)) {}
    void Open(Event::EventContext* context) override { m_context = context; }
    bool Feed(u32) override {
        if (m_at == m_records.size())
            return false;
        u32 bytes = static_cast<u32>(m_records.size() - m_at);
        EventPlaybackFeed(m_context, m_records.data() + m_at, &bytes);
        m_at += bytes;
        return bytes != 0;
    }

private:
    Bytes m_records;
    size_t m_at = 0;
    Event::EventContext* m_context = nullptr;
};

size_t CountId(const Lines& lines, u32 id) {
    const std::string tag = " id=" + std::to_string(id) + ":";
    size_t count = 0;
    for (const std::string& line : lines)
        count += line.find(tag) != std::string::npos;
    return count;
}

// A stream that is not a file is paced: a recorded ADVANCE waits until as much real time
// has passed since the context's creation. When the recording runs out, a context that
// does not end with it hears EVENT_PLAYBACK_END once and goes on live, with a creation
// event of its own when the recording had none.
TEST_F(EvtPlaybackTest, AStreamIsPacedAndItsEndGoesOnLive) {
    EvtTest::TempDir dir;
    std::string path = dir.Path("session.log");
    const Lines recorded = Record(path, 0);
    const Bytes log = EvtTest::ReadBytes(path);
    const size_t header = EvtTest::LogHeader().size();
    ASSERT_GT(log.size(), header);
    // What the live session saw up to its DESTROY, which a replay never delivers.
    Lines replayable;
    for (const std::string& line : recorded)
        if (line.find(" id=6:") == std::string::npos)
            replayable.push_back(line);
    ASSERT_EQ(CountId(recorded, ADVANCE), 3u);  // steps at 1000, 1016 and 1049

    struct Case {
        const char* name;
        bool withRecords;
    } const CASES[] = {{"recording", true}, {"recording without records", false}};
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.name);
        g_logs.clear();
        g_first = nullptr;
        g_tick = 50000;
        Bytes records = c.withRecords ? Bytes(log.begin() + header, log.end()) : Bytes{};
        Event::EventContext* context = EventStartWithMirrors(OnInit, 0, 0, nullptr, nullptr, 0,
                                                             new CMemoryStream(std::move(records)), nullptr);
        ASSERT_NE(context, nullptr);
        Lines& seen = g_logs[context];
        if (c.withRecords) {
            // Real time stands still: the creation plays, the first ADVANCE (16 ms) waits.
            for (int i = 0; i < 20; ++i)
                Pass(50000);
            EXPECT_EQ(CountId(seen, EVENT_CREATE), 1u);
            EXPECT_EQ(CountId(seen, ADVANCE), 0u);
            EXPECT_EQ(seen, Lines(replayable.begin(), replayable.begin() + seen.size()));
            // It plays once 16 ms have passed, and the next (33 ms more) at 49 ms.
            const struct {
                u32 tick;
                size_t advances;
            } PACE[] = {{50015, 0}, {50016, 1}, {50048, 1}, {50049, 2}};
            for (const auto& p : PACE) {
                for (int i = 0; i < 5; ++i)
                    Pass(p.tick);
                EXPECT_EQ(CountId(seen, ADVANCE), p.advances) << p.tick;
            }
        }
        for (int i = 0; i < 20; ++i)
            Pass(60000);
        ASSERT_GE(seen.size(), 1u);
        if (c.withRecords) {
            ASSERT_GT(seen.size(), replayable.size());
            EXPECT_EQ(Lines(seen.begin(), seen.begin() + replayable.size()), replayable);
        } else {
            // The creation event comes from the clocks at the end of the recording.
            EXPECT_EQ(seen.front().rfind("t=60000 id=4: ", 0), 0u) << seen.front();
            EXPECT_EQ(CountId(seen, EVENT_CREATE), 1u);
        }
        EXPECT_EQ(CountId(seen, EVENT_PLAYBACK_END), 1u);
        // Live steps follow the end of the recording: a post is delivered within a step.
        const size_t advances = CountId(seen, ADVANCE);
        EXPECT_EQ(Post(context, 3, 33), 1);
        Pass(60100);
        EXPECT_GT(CountId(seen, ADVANCE), advances);
        // (100 ms of real time, on the recording's clock when it had one)
        const std::string step = seen.back();
        EXPECT_EQ(step.substr(step.find(" id=")), " id=2: 64 00 00 00") << step;
        EXPECT_EQ(step.rfind(c.withRecords ? "t=1150 " : "t=60100 ", 0), 0u) << step;
        EventQuit();
        RunToEnd(60200);
        EXPECT_EQ(CountId(seen, EVENT_PLAYBACK_END), 1u);
        EventReset();
    }
}

}  // namespace
