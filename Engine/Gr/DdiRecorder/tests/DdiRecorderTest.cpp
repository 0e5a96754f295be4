/*
 * Drives the recording back end through DdiRecorderEntry with hand-built command buffers and
 * checks what comes out: callbacks made, text dumped, errors logged and the result code. The
 * helpers turn command records into bytes that tests append into one buffer. The callbacks store
 * what they receive in the file-wide s_calls. The fixture resets recorder, dump and s_calls before
 * each test, and a test has to create its context before other commands on it can succeed, mostly
 * through Create.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "Engine/Gr/DdiRecorder/DdiRecorder.h"
#include "Engine/Gr/GrDdi.h"
#include "Engine/Gr/tests/GrTestBytes.h"

namespace {

// What the recorder told the core through the callback table.
struct Calls {
    std::vector<std::tuple<u32, u32, u32, u32, i32>> metrics;  // device, mode, metric, value, mark
    std::vector<std::tuple<u32, u32, i32>> marked;              // device, type, id
    // Serves two tests: calls through a table changed after it was copied, which must stay 0, and
    // runs of CheckedCopy, which must be 1.
    u32 otherTableCalls = 0;
};
// File-wide because the callbacks are plain function pointers without an argument that could lead
// back to the fixture.
Calls s_calls;

void SetMetric(u32 device, u32 mode, u32 metric, u32 value, i32 mark) {
    s_calls.metrics.emplace_back(device, mode, metric, value, mark);
}
void MarkCreated(u32 device, u32 type, i32 id) { s_calls.marked.emplace_back(device, type, id); }
void MarkCreatedElsewhere(u32, u32, i32) { ++s_calls.otherTableCalls; }
// Graph 3 has two series, matching the two samples of the golden test. The other out parameters
// stay unwritten, so a caller can rely on the two counts alone.
void PerfGraphGetInfo(i32 graphId, const wchar**, u32* seriesCount, const wchar* const**, const u32**,
                      const float**, u32* toggleCount, const wchar* const**, u32*) {
    *seriesCount = graphId == 3 ? 2 : 0;
    *toggleCount = 0;
}

// Entries not set here are null, so a test whose commands need another callback must add it here
// first.
GrDdiCallbacks Table() {
    GrDdiCallbacks table{};
    table.DdiDeviceSetMetric = SetMetric;
    table.GrIdMarkCreated = MarkCreated;
    table.DdiPerfGraphGetInfo = PerfGraphGetInfo;
    return table;
}

// A fixed-size record with its header filled in, as bytes.
template <class T>
Bytes Rec(T record) {
    // Overwrites whatever header the caller gave, which is why the tests pass {} for it. The size
    // is sizeof(T), so commands with trailing data are built from Words instead.
    record.header = GrDdiCommand{sizeof(T), T::TYPE};
    return AsBytes(record);
}

Bytes CreateContext(const GrDdiCallbacks* table) {
    GrDdiCreateContext cmd{};
    // Only the address goes into the command, so the table has to live until the buffer was run.
    cmd.callbacks.Set(table);
    return Rec(cmd);
}

// The type is a parameter because geoset and dynaset items share one record, so Rec cannot supply
// it. The constants are stored by address and must outlive the run.
Bytes DrawItem(u32 type, i32 model, i32 geometry, i32 vertices, const GrDdiConstant* constants, u32 count) {
    GrDdiDrawItem item{};
    item.header = {sizeof(item), type};
    item.modelId = model;
    item.submodelIndex = 1;
    item.geometryId = geometry;
    item.vertexBufferId = vertices;
    item.frustumId = 2;
    item.materialFlags = 0x1000;
    item.color = 0xFF112233;
    item.run = 4;
    item.lightMask = 0x3;
    item.effect = 5;
    item.constants.Set(constants);
    item.constantCount = count;
    return AsBytes(item);
}

// A file that cannot be opened gives an empty string, so a missing golden file shows up as a text
// mismatch.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class DdiRecorderTest : public testing::Test {
protected:
    void SetUp() override {
        // The reset must come first because it switches dumping off. It also forgets the owning
        // thread, so the next entry call claims the recorder again.
        DdiRecorderReset();
        DdiRecorderStartDump();
        s_calls = Calls();
        m_table = Table();
    }
    i32 Run(u32 context, const Bytes& buffer) { return DdiRecorderEntry(context, u32(buffer.size()), buffer.data()); }
    // Creates context 1 and forgets what that reported.
    void Create() {
        ASSERT_EQ(Run(1, CreateContext(&m_table)), DDI_OK);
        // Drops the creation's metrics and its dump line, so expectations after Create list only
        // what the test itself caused.
        s_calls = Calls();
        DdiRecorderStartDump();
    }

    GrDdiCallbacks m_table;
    LogErrors m_log;
    // A reference, not a copy: clearing it empties the list that later messages are compared from.
    std::vector<std::string>& m_errors = LogErrors::Lines();
};

TEST_F(DdiRecorderTest, DumpOfAHandBuiltBufferMatchesTheGoldenText) {
    const GrDdiConstant constants[2] = {{0x10, {1, 0.5f, 0, -2}}, {0x2A, {0.25f, 0, 0, 1}}};
    const float samples[2] = {16.5f, 3};
    GrDdiSetFog fog{};
    fog.mode = 1;
    fog.color0[0] = fog.color0[3] = 1;
    fog.range0Start = 10;
    fog.range0End = 100;
    fog.param = 0.5f;
    GrDdiSetLight light{};
    light.slot = 2;
    light.lightType = 1;
    light.color[0] = light.color[1] = light.color[2] = 1;
    light.position[2] = -1;
    light.nearDistance = 1;
    light.farDistance = 1e30f;
    GrDdiUpdatePerfGraph graph{};
    graph.graphId = 3;
    graph.samples.Set(samples);
    GrDdiUpdateTextureCube cube{};
    cube.face = 0x3F;
    cube.textureId = 9;

    // The sub-commands are collected separately because the batch command in front of them has to
    // state their total size.
    Bytes items = Rec(GrDdiBatchSetShader{{}, 8, 0x30000});
    Append(&items, Rec(GrDdiBatchSetState{{}, 4}));
    Append(&items, DrawItem(DDI_CMD_BATCH_DRAW_GEOSET, 6, 11, 12, constants, 2));
    // Passes -1 for the vertices and no constants, so the golden text covers the empty forms
    // beside the full item above.
    Append(&items, DrawItem(DDI_CMD_BATCH_DRAW_DYNASET, 7, 3, -1, nullptr, 0));

    Bytes buffer = CreateContext(&m_table);
    Append(&buffer, Rec(GrDdiClear{{}, CLEAR_COLOR | CLEAR_DEPTH, 0xFF000000}));
    // The first word is the size: eight words make 32 bytes. Read as floats, the last four are 0,
    // 1, 0 and -2.
    Append(&buffer, Words({32, DDI_CMD_SET_CLIP_PLANES, 1, 1, 0, 0x3F800000, 0, 0xC0000000}));
    Append(&buffer, Rec(GrDdiBindTexture{{}, 9, BIND_SHADOW_MAP}));
    Append(&buffer, Rec(fog));
    Append(&buffer, Rec(GrDdiSetViewport{{}, 0, 0, 0.5f, 1, 1}));
    Append(&buffer, Rec(light));
    // The first size covers just these three words, the last word the batch with its items, hence
    // 12 plus the item bytes.
    Append(&buffer, Words({12, DDI_CMD_DRAW_BATCH, u32(12 + items.size())}));
    Append(&buffer, items);
    Append(&buffer, Rec(graph));
    Append(&buffer, Words({20, DDI_CMD_TEXTURE_USAGE, 2, 0x200, 0x80000001}));
    Append(&buffer, Rec(cube));
    Append(&buffer, Rec(GrDdiSetCursor{{}, -1, 3, 4}));
    // Valid only because commands above already named texture 9 and so got it reported; otherwise
    // the release would be refused and logged.
    Append(&buffer, Rec(GrDdiReleaseId{{}, DDI_ID_TEXTURE, 9}));
    Append(&buffer, Rec(GrDdiPresent{{}, 0}));
    // The failure must appear on the cursor's dump line, yet the run still returns DDI_OK because
    // PRESENT, the last command, succeeds.
    DdiRecorderSetResult(DDI_CMD_SET_CURSOR, DDI_ERR_NOT_SUPPORTED);

    EXPECT_EQ(Run(1, buffer), DDI_OK);
    EXPECT_EQ(DdiRecorderDump(), ReadFile(DDI_RECORDER_GOLDEN_DIR "/HandBuiltBuffer.txt"));
    EXPECT_TRUE(m_errors.empty());
}

TEST_F(DdiRecorderTest, CreateContextCopiesTheTableAndReportsTheAdapterMetrics) {
    // The added bit must be filtered out: metric 18 is expected below as the plain default caps.
    DdiRecorderSetAdapterCaps(DDI_RECORDER_ADAPTER_CAPS | 0x80000);
    GrDdiCallbacks table = Table();
    EXPECT_EQ(Run(2, CreateContext(&table)), DDI_OK);
    std::vector<std::tuple<u32, u32, u32, u32, i32>> expected;
    // Three modes with six metrics each give 18 entries. The comparison also fixes their order, by
    // mode and then by metric.
    for (u32 mode = 0; mode < 3; ++mode)
        for (auto [metric, value] : {std::pair<u32, u32>{10, 640}, {11, 480}, {16, DDI_RECORDER_PCI_DEVICE},
                                     {17, DDI_RECORDER_PCI_VENDOR}, {18, DDI_RECORDER_ADAPTER_CAPS},
                                     {23, DDI_RECORDER_VIDEO_MEMORY}})
            expected.emplace_back(2, mode, metric, value, 0);
    EXPECT_EQ(s_calls.metrics, expected);

    // The table was copied: changing the caller's table afterwards changes nothing.
    table.GrIdMarkCreated = MarkCreatedElsewhere;
    EXPECT_EQ(Run(2, Rec(GrDdiBindTexture{{}, 5, BIND_SCREEN})), DDI_OK);
    EXPECT_EQ(s_calls.marked, (std::vector<std::tuple<u32, u32, i32>>{{2, DDI_ID_TEXTURE, 5}}));
    EXPECT_EQ(s_calls.otherTableCalls, 0u);
}

TEST_F(DdiRecorderTest, IdsAreReportedOnFirstSightAndReleasedOnlyWhenReported) {
    Create();
    Bytes buffer = Rec(GrDdiValidateShader{{}, 4});
    Append(&buffer, Rec(GrDdiValidateShader{{}, 4}));           // seen before
    Append(&buffer, Rec(GrDdiCopyTexture{{}, -1, 7}));          // the back buffer is no id
    // Texture 7 is known from the copy above, so only 8 is new here, and the update that follows
    // reports nothing.
    Append(&buffer, Rec(GrDdiSetRenderTarget{{}, 7, 8, 1}));
    Append(&buffer, Rec(GrDdiUpdateTexture{{}, 8, {0, 0, 4, 4}}));
    Append(&buffer, Rec(GrDdiReleaseId{{}, DDI_ID_TEXTURE, 7}));
    Append(&buffer, Rec(GrDdiBindTexture{{}, 7, BIND_SCREEN}));  // reported again after its release
    EXPECT_EQ(Run(1, buffer), DDI_OK);
    EXPECT_EQ(s_calls.marked, (std::vector<std::tuple<u32, u32, i32>>{
                                  {1, DDI_ID_SHADER, 4}, {1, DDI_ID_TEXTURE, 7}, {1, DDI_ID_TEXTURE, 8},
                                  {1, DDI_ID_TEXTURE, 7}}));
    EXPECT_TRUE(m_errors.empty());

    struct Case {
        GrDdiReleaseId release;
        const char* log;
    };
    // Texture 9 was never named. Id 7 is currently reported as a texture (type 9) but not as a
    // shader (type 8), which shows that ids are tracked per type. A model (type 6) cannot be
    // released at all.
    const Case cases[] = {
        {{{}, DDI_ID_TEXTURE, 9}, "GrDdi recorder: id 9 of type 9 is released but was never reported"},
        {{{}, DDI_ID_SHADER, 7}, "GrDdi recorder: id 7 of type 8 is released but was never reported"},
        {{{}, DDI_ID_MODEL, 1}, "GrDdi recorder: no copy of id type 6 can be released"},
    };
    for (const Case& c : cases) {
        m_errors.clear();
        EXPECT_EQ(Run(1, Rec(c.release)), DDI_ERR_UNKNOWN_COMMAND);
        EXPECT_EQ(m_errors, std::vector<std::string>{c.log});
    }
}

// Checks every pixel the recorder hands over against the pattern, computed here.
void CheckedCopy(void* destBits, u32 destFormat, const Coord2u* destDims, const void* sourceBits, u32 sourceFormat,
                 const Coord2u* sourceDims, u32 sourcePitch) {
    // 0x1000 is a token that is compared and never dereferenced, so nothing may be written through
    // destBits here.
    EXPECT_EQ(destBits, reinterpret_cast<void*>(0x1000));
    EXPECT_EQ(destFormat, 7u);
    EXPECT_EQ(destDims->x, 32u);
    EXPECT_EQ(destDims->y, 16u);
    EXPECT_EQ(sourceFormat, 2u) << "ARGB 8888";
    // These are ASSERTs because the loop below trusts the size and pitch; with wrong ones it could
    // read past the source. Leaving early also skips the call count, so the test fails there too.
    ASSERT_EQ(sourceDims->x, 640u);
    ASSERT_EQ(sourceDims->y, 480u);
    ASSERT_EQ(sourcePitch, 640u * 4);
    const u8* row = static_cast<const u8*>(sourceBits);
    // Mismatches are counted so that a broken pattern gives one failure instead of up to 307200.
    u32 wrong = 0;
    for (u32 y = 0; y < 480; ++y, row += sourcePitch)
        for (u32 x = 0; x < 640; ++x) {
            u32 pixel;
            memcpy(&pixel, row + 4 * x, 4);
            // Computed without DdiRecorderPixel, so a mistake there is not repeated here. For x =
            // 300 and y = 10 the parts are 0x2C, 0x0A and 0x26, giving 0xFF2C0A26.
            u32 expected = 0xFF000000u + (x % 256) * 0x10000 + (y % 256) * 0x100 + ((x ^ y) % 256);
            wrong += pixel != expected;
        }
    EXPECT_EQ(wrong, 0u);
    // Lets the test notice a recorder that never calls the copy function, in which case no check
    // above would run.
    ++s_calls.otherTableCalls;
}

TEST_F(DdiRecorderTest, ReadBackHandsTheCopyFunctionTheKnownPattern) {
    Create();
    GrDdiReadColorBuffer read{};
    read.copy.Set(reinterpret_cast<const void*>(CheckedCopy));
    read.destFormat = 7;
    read.destWidth = 32;
    read.destHeight = 16;
    read.destBits.Set(reinterpret_cast<void*>(0x1000));
    EXPECT_EQ(Run(1, Rec(read)), DDI_OK);
    EXPECT_EQ(s_calls.otherTableCalls, 1u);
}

TEST_F(DdiRecorderTest, BadUseIsRefusedAndLogged) {
    struct Case {
        const char* name;
        u32 context;
        Bytes buffer;
        i32 result;
        const char* log;  // or null
    };
    // Context 1 exists when these run, context 2 does not. Stray state and draw items are logged
    // but still answer DDI_OK, while a stray shader command is an error.
    const Case cases[] = {
        {"no context yet", 2, Rec(GrDdiPresent{{}, 0}), DDI_ERR_NO_DEVICE, nullptr},
        {"adapter past the last", 2, Rec(GrDdiCreateContext{{}, 1, {}}), DDI_ERR_NO_DEVICE, nullptr},
        {"no callback table", 2, Rec(GrDdiCreateContext{{}, 0, {}}), DDI_ERR_UNKNOWN_COMMAND,
         "GrDdi recorder: context 2 is created without a callback table"},
        {"type 20", 1, Words({8, 20}), DDI_ERR_UNKNOWN_COMMAND, "GrDdi: unknown command type 20 at offset 0"},
        {"type 34", 1, Words({8, 34}), DDI_ERR_UNKNOWN_COMMAND, "GrDdi: unknown command type 34 at offset 0"},
        {"stray state", 1, Rec(GrDdiBatchSetState{{}, 1}), DDI_OK, "Encountered draw command outside of draw batch"},
        {"stray dynaset item", 1, DrawItem(DDI_CMD_BATCH_DRAW_DYNASET, 1, 1, -1, nullptr, 0), DDI_OK,
         "Encountered draw command outside of draw batch"},
        {"stray geoset item", 1, DrawItem(DDI_CMD_BATCH_DRAW_GEOSET, 1, 1, 1, nullptr, 0), DDI_OK,
         "Encountered draw command outside of draw batch"},
        {"stray shader", 1, Rec(GrDdiBatchSetShader{{}, 1, 0}), DDI_ERR_UNKNOWN_COMMAND,
         "GrDdi: draw command of type 28 at offset 0 is outside of a draw batch"},
        {"read-back without a copy function", 1, Rec(GrDdiReadColorBuffer{}), DDI_ERR_UNKNOWN_COMMAND,
         "GrDdi recorder: READ_COLOR_BUFFER without a copy function"},
    };
    Create();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_errors.clear();
        EXPECT_EQ(Run(c.context, c.buffer), c.result);
        // A null log means that the case must log nothing, not that its log is ignored.
        EXPECT_EQ(m_errors, c.log ? std::vector<std::string>{c.log} : std::vector<std::string>{});
    }
    EXPECT_TRUE(s_calls.marked.empty()) << "stray items are not executed";
    // Only four of the ten cases leave a line: refused commands are recorded with their result,
    // while unknown types and stray items are not recorded.
    EXPECT_STREQ(DdiRecorderDump(), "c2 q- PRESENT reset=0 => 4\n"
                                    "c2 q- CREATE_CONTEXT adapter=1 callbacks=null => 4\n"
                                    "c2 q- CREATE_CONTEXT adapter=0 callbacks=null => 9\n"
                                    "c1 q- READ_COLOR_BUFFER copy=null format=0 width=0 height=0 bits=null => 9\n");

    m_errors.clear();
    i32 result = DDI_OK;
    // Create made the first entry call, so this test's thread owns the recorder. Joining before
    // the checks keeps result and the log from being read while the other thread writes them.
    std::thread other([&] { result = Run(1, Rec(GrDdiPresent{{}, 0})); });
    other.join();
    EXPECT_EQ(result, DDI_ERR_UNKNOWN_COMMAND);
    EXPECT_EQ(m_errors, std::vector<std::string>{"GrDdi recorder: called on another thread than its first call"});
}

TEST_F(DdiRecorderTest, InjectedResultsAnswerPerTypeAndTheLastCommandCounts) {
    Create();
    DdiRecorderSetResult(DDI_CMD_SET_CURSOR, DDI_ERR_NOT_SUPPORTED);
    Bytes buffer = Rec(GrDdiSetCursor{{}, -1, 0, 0});
    Append(&buffer, Rec(GrDdiPresent{{}, 0}));
    EXPECT_EQ(Run(1, buffer), DDI_OK);
    DdiRecorderSetResult(DDI_CMD_PRESENT, DDI_ERR_DEVICE_LOST);
    // The cursor's injected result still holds from the first run; now PRESENT, the last command,
    // fails as well and decides the return value.
    EXPECT_EQ(Run(1, buffer), DDI_ERR_DEVICE_LOST);
    // A line ends in => and the code only when the result is not DDI_OK, so the first PRESENT has
    // no suffix.
    EXPECT_STREQ(DdiRecorderDump(), "c1 q- SET_CURSOR texture=-1 x=0 y=0 => 7\n"
                                    "c1 q- PRESENT reset=0\n"
                                    "c1 q- SET_CURSOR texture=-1 x=0 y=0 => 7\n"
                                    "c1 q- PRESENT reset=0 => 2\n");
}

}  // namespace
