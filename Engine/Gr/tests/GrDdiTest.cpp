/*
 * Feeds hand-built command buffers to GrDdiWalk and checks which commands reach the dispatch
 * callback, what result the walk answers and what it logs. The fixture copies the bytes up against
 * an unreadable page, and Recorder keeps the views handed out and answers with chosen results. The
 * cases separate a broken length, which ends the walk because the next command cannot be found,
 * from a malformed command of usable length, which is skipped. A draw batch is accepted or refused
 * as a whole, and the layout tests pin the record sizes and byte images.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "Engine/Gr/GrDdi.h"
#include "Engine/Gr/tests/GrTestBytes.h"

namespace {

// A command of type with its size word and payload words.
Bytes Cmd(u32 type, std::initializer_list<u32> payload) {
    // The size word covers itself and the type word, so one payload word makes a command of 12
    // bytes. Expected offsets in the tests follow from this: what comes after a PRESENT with one
    // word starts at 12.
    Bytes out = Words({u32(8 + 4 * payload.size()), type});
    Append(&out, Words(payload));
    return out;
}

Bytes DrawItem(u32 type, i32 modelId) {
    GrDdiDrawItem item{};
    item.header = {sizeof(item), type};
    item.modelId = modelId;
    return AsBytes(item);
}

// The first item of a batch: shader, state and a geoset draw.
Bytes FirstItem(u32 shaderFlags, i32 collageId) {
    // 16 bytes of shader, 12 of state and 60 of draw item, 88 in all. The batch tests cut and
    // patch the result at these offsets.
    GrDdiBatchSetShader shader{{16, DDI_CMD_BATCH_SET_SHADER}, 8, shaderFlags};
    GrDdiBatchSetState state{{12, DDI_CMD_BATCH_SET_STATE}, collageId};
    Bytes out = AsBytes(shader);
    Append(&out, AsBytes(state));
    Append(&out, DrawItem(DDI_CMD_BATCH_DRAW_GEOSET, 1));
    return out;
}

// A batch: header plus the items' bytes, the byte count covering them all.
Bytes Batch(const Bytes& items, u32 extraCount = 0) {
    // The size word stays 12, while the third word counts header and items together: 12 + 88 = 100
    // for a single FirstItem. extraCount makes that word claim more bytes than follow it.
    Bytes out = Words({12, DDI_CMD_DRAW_BATCH, u32(12 + items.size()) + extraCount});
    Append(&out, items);
    return out;
}

TEST(GrDdiLayout, SizesOfEveryTypeFollowTheSixtyFourBitForm) {
    // 0 where the type is not a command; the fixed part for the counted commands.
    const u32 expected[DDI_CMDS] = {16, 16, 16, 8,  16, 20, 8,  12, 64, 16, 20, 20, 12, 8,  8,  12, 12, 36, 12, 20,
                                    0,  12, 28, 24, 12, 12, 60, 60, 16, 40, 48, 16, 60, 20, 0,  12, 16, 12, 28};
    // Types 20 and 34 are the gaps. Sizes such as 12, 36 and 60 are not multiples of 8, so a
    // command that follows another is sure of 4-byte alignment only.
    for (u32 type = 0; type < DDI_CMDS; ++type)
        EXPECT_EQ(DDI_CMD_SIZE[type], expected[type]) << "type " << type;
}

TEST(GrDdiLayout, RecordsMatchHandWrittenByteImages) {
    GrDdiClear clear{};
    clear.header = {sizeof(clear), GrDdiClear::TYPE};
    clear.flags = CLEAR_COLOR | CLEAR_STENCIL;
    clear.color = 0xFF102030;
    EXPECT_EQ(AsBytes(clear), Words({16, 1, 5, 0xFF102030}));

    GrDdiReadColorBuffer read{};
    read.header = {sizeof(read), GrDdiReadColorBuffer::TYPE};
    read.copy.Set(reinterpret_cast<void*>(0x1122334455667788ull));
    read.destFormat = 7;
    read.destWidth = 640;
    read.destHeight = 480;
    read.destBits.Set(reinterpret_cast<void*>(0x0000000A0B0C0D0Eull));
    // An address is stored as two 32-bit words, low word first. destBits starts at byte 28, so an
    // ordinary 64-bit member would bring in padding and the record would no longer be 36 bytes.
    EXPECT_EQ(AsBytes(read), Words({36, 17, 0x55667788, 0x11223344, 7, 640, 480, 0x0B0C0D0E, 0x0000000A}));
    EXPECT_EQ(read.destBits.Get<u8>(), reinterpret_cast<u8*>(0x0000000A0B0C0D0Eull));

    GrDdiDrawItem item{};
    item.header = {sizeof(item), DDI_CMD_BATCH_DRAW_GEOSET};
    item.modelId = 3;
    item.submodelIndex = 4;
    item.geometryId = 5;
    item.vertexBufferId = 6;
    item.frustumId = 7;
    item.materialFlags = 0x1000;
    item.color = 0x80FFFFFF;
    item.run = 9;
    item.lightMask = 0xA;
    item.effect = 5;
    item.constants.Set(reinterpret_cast<void*>(0x0000123400005678ull));
    item.constantCount = 2;
    // Distinct values make swapped fields show up. The constants address starts at byte 48 and the
    // count at 56, which ends the record at 60 without padding to 64.
    EXPECT_EQ(AsBytes(item), Words({60, 27, 3, 4, 5, 6, 7, 0x1000, 0x80FFFFFF, 9, 0xA, 5, 0x5678, 0x1234, 2}));
}

// Records what the walker hands out; answers results in turn (0 when they run out).
struct Recorder {
    std::vector<GrDdiCommandView> seen;
    std::vector<i32> results;

    // The view is stored first, so n counts this call too and call n answers results[n - 1]. The
    // length of seen is therefore the position in results, and a test needs a fresh Recorder to
    // answer from the start again.
    static i32 Dispatch(void* user, const GrDdiCommandView& cmd) {
        auto* self = static_cast<Recorder*>(user);
        self->seen.push_back(cmd);
        size_t n = self->seen.size();
        return n <= self->results.size() ? self->results[n - 1] : DDI_OK;
    }
    std::vector<u32> Types() const {
        std::vector<u32> types;
        for (const GrDdiCommandView& c : seen)
            types.push_back(c.type);
        return types;
    }
};

// Places a buffer so that its last byte is the last readable byte before a page that
// cannot be read: a walk that reads one byte too far faults.
class GuardedBuffer {
public:
    explicit GuardedBuffer(const Bytes& bytes) {
        m_page = size_t(sysconf(_SC_PAGESIZE));
        // Rounds up to whole pages and adds the guard page. With pages of 4096 bytes, 28 bytes
        // take 2 pages and the data starts at 4068; an empty buffer gets the guard page alone.
        m_pages = (bytes.size() + m_page - 1) / m_page + 1;
        m_base = static_cast<u8*>(mmap(nullptr, m_pages * m_page, PROT_READ | PROT_WRITE,
                                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        mprotect(m_base + (m_pages - 1) * m_page, m_page, PROT_NONE);
        // The end is fixed to the guard page, so the start is 4-byte aligned only when the size is
        // a multiple of 4.
        m_data = m_base + (m_pages - 1) * m_page - bytes.size();
        memcpy(m_data, bytes.data(), bytes.size());
    }
    ~GuardedBuffer() { munmap(m_base, m_pages * m_page); }
    const u8* Data() const { return m_data; }

private:
    size_t m_page, m_pages;
    u8* m_base;
    u8* m_data;
};

class GrDdiWalkTest : public testing::Test {
protected:
    // The views the walk recorded stay readable until the next walk.
    i32 Walk(const Bytes& bytes) {
        // This unmaps the previous buffer, so the bytes behind views from an earlier walk can no
        // longer be read. The type kept in the view itself stays usable, which is all that Types
        // needs.
        m_buffer = std::make_unique<GuardedBuffer>(bytes);
        return GrDdiWalk(m_buffer->Data(), u32(bytes.size()), Recorder::Dispatch, &m_rec);
    }

    Recorder m_rec;
    std::unique_ptr<GuardedBuffer> m_buffer;
    LogErrors m_log;
    std::vector<std::string>& m_errors = LogErrors::Lines();
};

TEST_F(GrDdiWalkTest, FramingErrorsStopTheWalkWithResultNine) {
    struct Case {
        const char* name;
        Bytes tail;       // after one good CLEAR
        bool atEnd;       // the tail ends the buffer; otherwise a RESET follows it
        const char* log;  // the Error line
    };
    // Tails start at offset 16, behind the CLEAR. With fewer than 4 bytes left the log names the
    // bytes remaining, otherwise the length read. 6 and 0 are below the 8-byte header, and 0 would
    // never advance the walk; 10 is not a multiple of 4; 24 exceeds the 12 bytes of tail plus 8 of
    // RESET. A batch is measured by its count word, so 112 and 8 fail although its size word is
    // 12.
    const Case cases[] = {
        {"truncated header", Words({16}), true, "GrDdi: command of 16 bytes at offset 16 overruns the buffer"},
        {"two bytes left", Bytes{8, 0}, true, "GrDdi: command of 2 bytes at offset 16 overruns the buffer"},
        {"size 6", Words({6, DDI_CMD_MINIMIZE}), false, "GrDdi: command of 6 bytes at offset 16 overruns the buffer"},
        {"size 0", Words({0, DDI_CMD_MINIMIZE}), false, "GrDdi: command of 0 bytes at offset 16 overruns the buffer"},
        {"size 10", Words({10, DDI_CMD_MINIMIZE, 0}), false,
         "GrDdi: command of 10 bytes at offset 16 overruns the buffer"},
        {"size past the end", Words({24, DDI_CMD_SET_CURSOR, 0}), false,
         "GrDdi: command of 24 bytes at offset 16 overruns the buffer"},
        {"batch count past the end", Batch(Bytes(), 100), false,
         "GrDdi: command of 112 bytes at offset 16 overruns the buffer"},
        {"batch count below its header", Words({12, DDI_CMD_DRAW_BATCH, 8}), false,
         "GrDdi: command of 8 bytes at offset 16 overruns the buffer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_rec = Recorder();
        m_errors.clear();
        Bytes buffer = Cmd(DDI_CMD_CLEAR, {CLEAR_COLOR, 0});
        Append(&buffer, c.tail);
        if (!c.atEnd)
            Append(&buffer, Cmd(DDI_CMD_RESET, {}));  // never reached: the framing is lost
        EXPECT_EQ(Walk(buffer), DDI_ERR_UNKNOWN_COMMAND);
        EXPECT_EQ(m_rec.Types(), std::vector<u32>{DDI_CMD_CLEAR});
        EXPECT_EQ(m_errors, std::vector<std::string>{c.log});
    }
}

TEST_F(GrDdiWalkTest, AnswersTheResultOfTheLastCommand) {
    Bytes buffer = Cmd(DDI_CMD_SET_CURSOR, {0, 1, 2});
    Append(&buffer, Cmd(DDI_CMD_PRESENT, {0}));
    // Only the last answer counts: a success after a failure hides it, and the reverse order
    // reports it.
    m_rec.results = {DDI_ERR_NOT_SUPPORTED, DDI_OK};
    EXPECT_EQ(Walk(buffer), DDI_OK);
    m_rec = Recorder();
    m_rec.results = {DDI_OK, DDI_ERR_NOT_SUPPORTED};
    EXPECT_EQ(Walk(buffer), DDI_ERR_NOT_SUPPORTED);
    EXPECT_EQ(GrDdiWalk(nullptr, 0, Recorder::Dispatch, &m_rec), DDI_OK);
}

TEST_F(GrDdiWalkTest, MalformedCommandsAreSkippedAndTheWalkGoesOn) {
    struct Case {
        const char* name;
        Bytes bad;
        const char* log;
    };
    GrDdiBatchSetShader shader{{16, DDI_CMD_BATCH_SET_SHADER}, 1, 0};
    // Type 39 lies one past the size table, so it has to be refused before it is used as an index.
    // The second clip word is the plane count, and one plane calls for 16 + 16 = 32 bytes. Two
    // texture entries need 12 + 2 * 4 = 20. A count of 0x40000000 times 4 is 2 to the 32nd, which
    // would wrap to 0 in 32 bits; the size reported is the largest 32-bit value instead.
    const Case cases[] = {
        {"not a command", Cmd(20, {}), "GrDdi: unknown command type 20 at offset 12"},
        {"past the last type", Cmd(39, {1}), "GrDdi: unknown command type 39 at offset 12"},
        {"fixed size wrong", Cmd(DDI_CMD_CLEAR, {1}), "GrDdi: command of type 1 at offset 12 has 12 bytes, expected 16"},
        {"clip planes disagree with count", Cmd(DDI_CMD_SET_CLIP_PLANES, {1, 1}),
         "GrDdi: command of type 2 at offset 12 has 16 bytes, expected 32"},
        {"too many clip planes", Cmd(DDI_CMD_SET_CLIP_PLANES, {1, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
         "GrDdi: command of type 2 at offset 12 has more than 3 clip planes"},
        {"count overflows the size", Cmd(DDI_CMD_TEXTURE_USAGE, {0x40000000, 0}),
         "GrDdi: command of type 37 at offset 12 has 16 bytes, expected 4294967295"},
        {"texture usage disagrees with count", Cmd(DDI_CMD_TEXTURE_USAGE, {2, 0xFF}),
         "GrDdi: command of type 37 at offset 12 has 16 bytes, expected 20"},
        {"shader outside a batch", AsBytes(shader),
         "GrDdi: draw command of type 28 at offset 12 is outside of a draw batch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_rec = Recorder();
        m_errors.clear();
        Bytes buffer = Cmd(DDI_CMD_PRESENT, {0});
        Append(&buffer, c.bad);
        // The first walk ends on the refused command and answers its error; with a RESET appended,
        // the second answers the RESET's result. The Recorder is not renewed in between, hence two
        // PRESENTs and two log lines.
        EXPECT_EQ(Walk(buffer), DDI_ERR_UNKNOWN_COMMAND) << "the refused command is the last";
        Append(&buffer, Cmd(DDI_CMD_RESET, {}));
        EXPECT_EQ(Walk(buffer), DDI_OK);
        EXPECT_EQ(m_rec.Types(), (std::vector<u32>{DDI_CMD_PRESENT, DDI_CMD_PRESENT, DDI_CMD_RESET}));
        ASSERT_EQ(m_errors.size(), 2u);
        EXPECT_EQ(m_errors[0], c.log);
    }
}

TEST_F(GrDdiWalkTest, StrayStatesAndItemsAreDroppedWithResultZero) {
    GrDdiBatchSetState state{{12, DDI_CMD_BATCH_SET_STATE}, 3};
    // These answer 0 and share one message, unlike a stray SET_SHADER, which answers an error and
    // is logged with its type and offset.
    const Bytes strays[] = {AsBytes(state), DrawItem(DDI_CMD_BATCH_DRAW_DYNASET, 1),
                            DrawItem(DDI_CMD_BATCH_DRAW_GEOSET, 1)};
    for (const Bytes& stray : strays) {
        m_rec = Recorder();
        m_errors.clear();
        Bytes buffer = Cmd(DDI_CMD_PRESENT, {0});
        // PRESENT fails first, so DDI_OK from the walk can only come from the stray command.
        m_rec.results = {DDI_ERR_NOT_SUPPORTED};
        Append(&buffer, stray);
        EXPECT_EQ(Walk(buffer), DDI_OK) << "the stray answers 0 after a failure";
        EXPECT_EQ(m_rec.Types(), std::vector<u32>{DDI_CMD_PRESENT});
        EXPECT_EQ(m_errors, std::vector<std::string>{"Encountered draw command outside of draw batch"});
    }
}

TEST_F(GrDdiWalkTest, CountedCommandsCarryTheirTails) {
    Bytes buffer = Cmd(DDI_CMD_SET_CLIP_PLANES, {1, 0});
    // One plane of four floats, where 0x3F800000 is 1.0f. The size grows from 16 bytes without
    // planes to 16 + 16 = 32.
    Append(&buffer, Cmd(DDI_CMD_SET_CLIP_PLANES, {1, 1, 0, 0, 0x3F800000, 0}));
    Append(&buffer, Cmd(DDI_CMD_TEXTURE_USAGE, {2, 0x10, 0x200}));
    EXPECT_EQ(Walk(buffer), DDI_OK);
    ASSERT_EQ(m_rec.seen.size(), 3u);
    EXPECT_EQ(m_rec.seen[0].size, 16u);
    EXPECT_EQ(m_rec.seen[1].size, 32u);
    // Tail word 1 is the second entry, at byte 12 + 4 of the command.
    EXPECT_EQ(GrDdiReadTailWord(m_rec.seen[2], sizeof(GrDdiTextureUsage), 1), 0x200u);
}

TEST_F(GrDdiWalkTest, BatchOfThreeItemsIsOneCommandWithItsItemsInOrder) {
    Bytes items = FirstItem(0x30000, 4);
    Append(&items, DrawItem(DDI_CMD_BATCH_DRAW_DYNASET, 2));  // same shader and state
    GrDdiBatchSetState state{{12, DDI_CMD_BATCH_SET_STATE}, 5};
    Append(&items, AsBytes(state));
    Append(&items, DrawItem(DDI_CMD_BATCH_DRAW_GEOSET, 3));
    // The items take 88 + 60 + 12 + 60 = 220 bytes, so the batch spans 232 and the PRESENT starts
    // at offset 232.
    Bytes buffer = Batch(items);
    Append(&buffer, Cmd(DDI_CMD_PRESENT, {0}));

    EXPECT_EQ(Walk(buffer), DDI_OK);
    ASSERT_EQ(m_rec.Types(), (std::vector<u32>{DDI_CMD_DRAW_BATCH, DDI_CMD_PRESENT}));
    EXPECT_EQ(m_rec.seen[0].size, 12 + items.size());
    EXPECT_EQ(m_rec.seen[1].offset, 12 + items.size());

    // The walk hands the batch over in one piece and the reader splits it. An item that keeps the
    // shader or state leaves out that command and its flag is false, so the user of the reader has
    // to carry the earlier values along.
    CGrDdiBatchReader reader(m_rec.seen[0]);
    GrDdiBatchItem item;
    struct Expect {
        bool hasShader, hasState;
        i32 collage;
        u32 type;
        i32 model;
    };
    const Expect expect[] = {{true, true, 4, DDI_CMD_BATCH_DRAW_GEOSET, 1},
                             {false, false, 0, DDI_CMD_BATCH_DRAW_DYNASET, 2},
                             {false, true, 5, DDI_CMD_BATCH_DRAW_GEOSET, 3}};
    for (const Expect& e : expect) {
        ASSERT_TRUE(reader.Next(&item));
        EXPECT_EQ(item.hasShader, e.hasShader);
        EXPECT_EQ(item.hasState, e.hasState);
        // shader and state are compared only if their flag says that this item brought them; the 0
        // collage of the second row is a filler.
        if (e.hasShader) {
            EXPECT_EQ(item.shader.shaderFlags, 0x30000u);
        }
        if (e.hasState) {
            EXPECT_EQ(item.state.collageId, e.collage);
        }
        EXPECT_EQ(item.draw.header.type, e.type);
        EXPECT_EQ(item.draw.modelId, e.model);
    }
    EXPECT_FALSE(reader.Next(&item));
}

TEST_F(GrDdiWalkTest, BatchThatDisagreesWithItsItemsIsRefusedWhole) {
    GrDdiBatchSetShader shader{{16, DDI_CMD_BATCH_SET_SHADER}, 8, 0};
    GrDdiBatchSetState state{{12, DDI_CMD_BATCH_SET_STATE}, 4};
    Bytes good = FirstItem(0, 4);

    struct Case {
        const char* name;
        Bytes items;
    };
    Bytes shortItem = good;
    // Batch computes its count from the shortened bytes, so the count ends 4 bytes before the draw
    // item does.
    shortItem.resize(shortItem.size() - 4);
    // Drops the 16-byte shader, leaving the state and the draw.
    Bytes noShader(good.begin() + 16, good.end());
    Bytes stateThenShader = AsBytes(state);
    Append(&stateThenShader, AsBytes(shader));
    Append(&stateThenShader, DrawItem(DDI_CMD_BATCH_DRAW_GEOSET, 1));
    Bytes trailingShader = good;
    Append(&trailingShader, AsBytes(shader));
    Bytes foreign = good;
    Append(&foreign, Cmd(DDI_CMD_CLEAR, {0, 0}));
    Bytes nested = good;
    Append(&nested, Batch(Bytes()));
    Bytes badItemSize = good;
    // Skips 16 bytes of shader and 12 of state to reach the low byte of the word, turning 60 into
    // 56.
    badItemSize[16 + 12] = 56;  // the draw item's size word
    const Case cases[] = {
        {"count stops inside an item", shortItem},   {"first item without shader", noShader},
        {"state before shader", stateThenShader},    {"shader with no item", trailingShader},
        {"ordinary command inside", foreign},        {"batch inside a batch", nested},
        {"draw item of the wrong size", badItemSize},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_rec = Recorder();
        m_errors.clear();
        Bytes buffer = Cmd(DDI_CMD_CLEAR, {0, 0});
        Append(&buffer, Batch(c.items));
        Append(&buffer, Cmd(DDI_CMD_PRESENT, {0}));
        // The batch's count still tells where it ends, so only the batch is lost and PRESENT is
        // reached. The valid items ahead of the bad one are not dispatched either. For the
        // shortened item the log gives 12 + 84 = 96 bytes.
        EXPECT_EQ(Walk(buffer), DDI_OK);
        EXPECT_EQ(m_rec.Types(), (std::vector<u32>{DDI_CMD_CLEAR, DDI_CMD_PRESENT}));
        EXPECT_EQ(m_errors, std::vector<std::string>{"GrDdi: draw batch of " + std::to_string(12 + c.items.size()) +
                                                     " bytes at offset 16 disagrees with its items"});
    }
}

TEST_F(GrDdiWalkTest, AddressesReadBackFromFourAlignedCommands) {
    // The second command's address field sits at buffer offset 20, off the 8-byte grid.
    Platform::HWND window = nullptr;
    GrDdiGetWindow get{};
    get.header = {sizeof(get), GrDdiGetWindow::TYPE};
    get.window.Set(&window);
    // These 12 bytes are what moves the following address field off the 8-byte grid: 12 plus a
    // header of 8 is 20.
    Bytes buffer = Cmd(DDI_CMD_SHOW_PERF_HUD, {1});
    Append(&buffer, AsBytes(get));
    EXPECT_EQ(Walk(buffer), DDI_OK);
    ASSERT_EQ(m_rec.seen.size(), 2u);
    EXPECT_EQ(GrDdiRead<GrDdiGetWindow>(m_rec.seen[1]).window.Get<Platform::HWND>(), &window);
}

}  // namespace
