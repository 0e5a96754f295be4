/*
 * Checks how graphics objects get ids per type, and how the record of which device holds which id
 * decides where release, update and usage commands go. The fixture creates three devices with the
 * ids 1 to 3; tests mark ids as created or used on them, call a send or release function, and
 * compare the raw bytes in the device queues. Ids and device records outlive a single test, so the
 * teardown order matters. The last tests cover handle lookup and the assertions raised on misuse.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Core/Standalone/TestMain/TestReport.h"
#include "Engine/Gr/GrId.h"
#include "Engine/Gr/GrInt.h"
#include "Engine/Gr/GrInterface.h"
#include "Engine/Gr/GrQueue.h"
#include "Engine/Gr/tests/GrTestBytes.h"

namespace {

// Adds nothing to its base; it lets a test choose the id type and decide when the object dies.
class IdObject : public CIGrIdObject {
public:
    explicit IdObject(u32 type) : CIGrIdObject(type) {}
};

// Every device id the tests use.
constexpr u32 DEVICES[] = {1, 2, 3};

// Holds the three devices and gives byte-level access to their queues.
class GrIdTest : public testing::Test {
protected:
    void SetUp() override {
        for (auto& device : m_devices)
            device = std::make_unique<CIGrDeviceQueues>(GR_INTERFACE_BUILT_IN);
        // The tests address devices by the literal numbers 1 to 3, so a different numbering must
        // stop the test here.
        for (u32 i = 0; i < 3; ++i)
            ASSERT_EQ(u32(m_devices[i]->GetId()), DEVICES[i]);
    }
    void TearDown() override {
        // The id records are dropped while the devices still exist, so that no mark carries over
        // into the next test.
        for (u32 device : DEVICES)
            GrIdDeviceFree(device);
        // Freed ids are handed out last freed first: freeing 3, 2, 1 makes the next three devices
        // 1, 2, 3.
        for (int i = 2; i >= 0; --i)  // the next test gets the ids in the same order
            m_devices[i].reset();
    }
    // Device ids start at 1 and the array at 0. The bytes are returned as a copy, so they survive
    // a later ClearQueues.
    Bytes Queue(u32 device, u32 queue) const {
        const TFArray<u8>& q = m_devices[device - 1]->m_queue[queue];
        return Bytes(q.Ptr(), q.Ptr() + q.Count());
    }
    bool QueuesEmpty() const {
        for (const auto& device : m_devices)
            for (const TFArray<u8>& q : device->m_queue)
                if (q.Count())
                    return false;
        return true;
    }
    void ClearQueues() {
        for (auto& device : m_devices)
            for (TFArray<u8>& q : device->m_queue)
                q.SetCount(0);
    }

    std::unique_ptr<CIGrDeviceQueues> m_devices[3];
    LogErrors m_log;
    std::vector<std::string>& m_errors = LogErrors::Lines();
};

TEST_F(GrIdTest, ObjectsTakeAnIdAndGiveItBackLastFreedFirst) {
    IdObject* a = new IdObject(DDI_ID_MODEL);
    IdObject* b = new IdObject(DDI_ID_MODEL);
    i32 idA = a->GetId(), idB = b->GetId();
    EXPECT_GE(idA, 1);
    EXPECT_EQ(idB, idA + 1);
    EXPECT_EQ(IGrIdDeref(DDI_ID_MODEL, idA), a);
    EXPECT_TRUE(IGrIdExists(DDI_ID_MODEL, idB));

    // b gives up its id before a does, so a's id is the last one freed and is the first one handed
    // out again, to c.
    b->FreeId();
    EXPECT_EQ(b->m_id, DDI_INVALID_ID);
    // DDI_IDS is the count of types and so no valid type; it marks an object without an id, which
    // the later delete must leave alone.
    EXPECT_EQ(b->m_type, i32(DDI_IDS));
    EXPECT_FALSE(IGrIdExists(DDI_ID_MODEL, idB));
    delete a;
    delete b;  // holds no id any more
    IdObject c(DDI_ID_MODEL), d(DDI_ID_MODEL);
    EXPECT_EQ(c.GetId(), idA);
    EXPECT_EQ(d.GetId(), idB);
}

TEST_F(GrIdTest, ReleaseReachesEveryHolderOnceInQueueZero) {
    IdObject geoset(DDI_ID_GEOSET);
    i32 id = geoset.GetId();
    GrIdMarkCreated(1, DDI_ID_GEOSET, id);
    GrIdMarkCreated(2, DDI_ID_GEOSET, id);
    // The marks are bits in 32-bit words, so an id 40 higher always falls into a later word than
    // the first id.
    GrIdMarkCreated(2, DDI_ID_GEOSET, id + 40);  // another id in a later word
    GrIdMarkCreated(3, DDI_ID_VERTEX_BUFFER, id);  // same id, other type

    GrIdRelease(DDI_ID_GEOSET, id);
    Bytes release = Words({16, DDI_CMD_RELEASE_ID, DDI_ID_GEOSET, u32(id)});
    EXPECT_EQ(Queue(1, 0), release);
    EXPECT_EQ(Queue(2, 0), release);
    EXPECT_EQ(Queue(3, 0), Bytes());
    EXPECT_EQ(Queue(1, 1).size() + Queue(1, 2).size() + Queue(2, 1).size() + Queue(2, 2).size(), 0u)
        << "nothing in queues 1 and 2";

    ClearQueues();
    // A second release of the same id finds no holder, since the first one cleared the marks it
    // acted on.
    GrIdRelease(DDI_ID_GEOSET, id);
    EXPECT_TRUE(QueuesEmpty()) << "the bits were cleared";

    // Device 2's mark for the other id must have survived the release of the first.
    GrIdRelease(DDI_ID_GEOSET, id + 40);
    EXPECT_EQ(Queue(2, 0), Words({16, DDI_CMD_RELEASE_ID, DDI_ID_GEOSET, u32(id + 40)}));
}

TEST_F(GrIdTest, ReleaseOfATypeNoBackEndReportedQueuesNothing) {
    // No test of this binary marks a shader as created, so its presence flag is clear
    // even though devices have records.
    GrIdMarkCreated(1, DDI_ID_TEXTURE, 5);
    GrIdRelease(DDI_ID_SHADER, 5);
    EXPECT_TRUE(QueuesEmpty());
}

TEST_F(GrIdTest, DestroyingAnObjectReleasesItsCopies) {
    auto* perfGraph = new IdObject(DDI_ID_PERF_GRAPH);
    // Read before the delete, because the expected command and the final lookup both need it.
    i32 id = perfGraph->GetId();
    GrIdMarkCreated(3, DDI_ID_PERF_GRAPH, id);
    delete perfGraph;
    EXPECT_EQ(Queue(3, 0), Words({16, DDI_CMD_RELEASE_ID, DDI_ID_PERF_GRAPH, u32(id)}));
    EXPECT_FALSE(IGrIdExists(DDI_ID_PERF_GRAPH, id));
}

TEST_F(GrIdTest, TextureUpdatesGoToHoldersInQueueOneWithEveryByteSet) {
    GrIdMarkCreated(2, DDI_ID_TEXTURE, 33);
    const u32 rect[4] = {1, 2, 30, 40};
    GrIdSendTextureUpdate(33, rect);
    GrIdSendTextureCubeUpdate(33, 0x3F);
    GrIdSendTextureUpdate(34, rect);  // held by nobody
    Bytes expected = Words({28, DDI_CMD_UPDATE_TEXTURE, 33, 1, 2, 30, 40});
    // The cube command carries the mask before the texture id, while the rectangle command carries
    // the id first.
    Bytes cube = Words({16, DDI_CMD_UPDATE_TEXTURE_CUBE, 0x3F, 33});
    expected.insert(expected.end(), cube.begin(), cube.end());
    EXPECT_EQ(Queue(2, 1), expected);
    // Empties the one queue that was meant to have content, so that the check over all queues
    // covers the rest.
    m_devices[1]->m_queue[1].SetCount(0);
    EXPECT_TRUE(QueuesEmpty()) << "only device 2 holds the texture";
}

TEST_F(GrIdTest, MarkUsedSelectsByMaskUnlessThereAreThirtyTwoOrMore) {
    struct Case {
        const char* name;
        std::vector<i32> ids;
        u32 mask;
        std::initializer_list<u32> words;  // the used-texture array afterwards
    };
    std::vector<i32> forty(40);
    // Ids 20 to 31 fill the upper bits of word 0, and without 27 that is 0xF7F00000. Ids 32 to 59
    // are bits 0 to 27 of word 1, 0x0FFFFFFF.
    for (i32 i = 0; i < 40; ++i)
        forty[size_t(i)] = i == 7 ? -1 : i + 20;  // ids 20..59 without 27
    // Bit i of the mask selects entry i, and an id of -1 is skipped. Mask 0b101 picks 4 and 9, so
    // the word is 0x10 | 0x200 = 0x210, while 0b010 picks only the -1 and nothing is sent.
    const Case cases[] = {
        {"mask 0b101", {4, -1, 9}, 0b101, {0x210}},
        {"mask 0b001", {4, -1, 9}, 0b001, {0x10}},
        {"forty entries ignore the mask", forty, 0, {0xF7F00000, 0x0FFFFFFF}},
        {"no entry selected", {4, -1, 9}, 0b010, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearQueues();
        // Drops device 1's record, or the used bits of the previous case would add to this one.
        GrIdDeviceFree(1);
        GrIdMarkUsed(1, u32(c.ids.size()), c.ids.data(), c.mask, 0);
        GrIdSendTextureUsage(1);
        Bytes expected;
        if (c.words.size()) {
            // Three header words make 12 bytes, plus 4 for each usage word.
            expected = Words({u32(12 + 4 * c.words.size()), DDI_CMD_TEXTURE_USAGE, u32(c.words.size())});
            Bytes words = Words(c.words);
            expected.insert(expected.end(), words.begin(), words.end());
        }
        EXPECT_EQ(Queue(1, 1), expected);
    }
}

TEST_F(GrIdTest, UsageIsSentWhileTheArrayHasWordsAndClearedAfterAFlush) {
    GrIdSendTextureUsage(2);  // no record
    GrIdMarkUsed(2, 0, nullptr, 0, 0);
    GrIdSendTextureUsage(2);  // a record without words
    EXPECT_TRUE(QueuesEmpty());

    const i32 ids[] = {3, 3};
    // The repeated id 3 sets the same bit twice, so the word is 1 << 3 = 0x8.
    GrIdMarkUsed(2, 2, ids, 0b11, 1);
    GrIdSendTextureUsage(2);
    GrIdClearUsage(2);
    GrIdSendTextureUsage(2);  // the words stay, zeroed
    Bytes expected = Words({16, DDI_CMD_TEXTURE_USAGE, 1, 0x8, 16, DDI_CMD_TEXTURE_USAGE, 1, 0});
    EXPECT_EQ(Queue(2, 1), expected);
}

TEST_F(GrIdTest, ScriptHandlesOfTheWrongKindOrTypeGiveNullAndAnErrorLine) {
    IdObject* dynaset = new IdObject(DDI_ID_DYNASET);
    IdObject* model = new IdObject(DDI_ID_MODEL);
    // The handles take over the objects, so the test closes them at the end and does not delete
    // the objects.
    Handle dynasetHandle = HandleCreate(dynaset, "HGrDynaset", HandleKey("grgm"));
    Handle modelHandle = HandleCreate(model, "HGrModel", HandleKey("grmd"));

    EXPECT_EQ(IGrIdObjectFromScriptHandle(DDI_ID_DYNASET, dynasetHandle), dynaset);
    EXPECT_EQ(IGrIdObjectFromHandle(DDI_ID_DYNASET, dynasetHandle), dynaset);
    EXPECT_TRUE(m_errors.empty());

    // Geosets share the dynasets' handle kind: the type check catches the mix-up.
    EXPECT_EQ(IGrIdObjectFromScriptHandle(DDI_ID_GEOSET, dynasetHandle), nullptr);
    // The model handle is of another kind and the null handle names nothing; both end in the same
    // message, which has no actual type to report.
    EXPECT_EQ(IGrIdObjectFromScriptHandle(DDI_ID_GEOSET, modelHandle), nullptr);
    EXPECT_EQ(IGrIdObjectFromScriptHandle(DDI_ID_GEOSET, nullptr), nullptr);
    EXPECT_EQ(m_errors, (std::vector<std::string>{"Unexpected type on id object.  Expected 4, got 2.\n",
                                                  "Handle does not name an id object of type 4.\n",
                                                  "Handle does not name an id object of type 4.\n"}));
    HandleClose(dynasetHandle);
    HandleClose(modelHandle);
}

// Uses no fixture and so no devices. GoogleTest runs suites with names ending in DeathTest before
// the others.
TEST(GrIdDeathTest, EngineMisuseAsserts) {
    EXPECT_ASSERT(IGrIdDeref(DDI_ID_SHADER, 0), "report 0: ptr\\|");
    // An id the table never gave out, or gave back, writes its line before the assertion.
    const char* nullTexture = "Dereferenced id object of type 9 is null.(.|\n)*report 0: ptr\\|";
    EXPECT_ASSERT(IGrIdDeref(DDI_ID_TEXTURE, 12345), nullTexture);
    // The temporary object dies at the end of its statement, so the id has already been given back
    // when it is looked up.
    EXPECT_ASSERT(
        {
            i32 id = IdObject(DDI_ID_TEXTURE).GetId();
            IGrIdDeref(DDI_ID_TEXTURE, id);
        },
        nullTexture);
    EXPECT_ASSERT(
        {
            IdObject shader(DDI_ID_SHADER);
            shader.m_type = DDI_ID_TEXTURE;  // an object filed under another type
            IGrIdDeref(DDI_ID_SHADER, shader.GetId());
        },
        "report 0: ptr->m_type == type\\|");
    // The script variant answers this same mismatch with null and an error line; this one asserts,
    // as a wrong type here is an engine error.
    EXPECT_ASSERT(
        {
            auto* dynaset = new IdObject(DDI_ID_DYNASET);
            IGrIdObjectFromHandle(DDI_ID_GEOSET, HandleCreate(dynaset, "HGrDynaset", HandleKey("grgm")));
        },
        "report 0: ptr->m_type == type\\|");
    // The count of types is the first value past the valid ones.
    EXPECT_ASSERT(IdObject bad(DDI_IDS), "report 0: type < DDI_IDS\\|");
}

}  // namespace
