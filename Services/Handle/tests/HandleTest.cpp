#include <gtest/gtest.h>

#include <vector>

#include "Services/Handle/Handle.h"
#include "Core/Standalone/TestMain/TestReport.h"

namespace {

constexpr u32 FILE_TEXT = HandleKey("file");
constexpr u32 TEXTURE = HandleKey("grtx");
// A record is five pointer-sized fields.
constexpr long RECORD_BYTES = 5 * sizeof(void*);

struct Object : CRefObject {
    explicit Object(int* destroyed = nullptr) : destroyed(destroyed) {}
    ~Object() override {
        if (destroyed)
            ++*destroyed;
    }
    int* destroyed;
};

// Every test closes all its handles, so each starts with no chunk. The fixture's object
// lives in the fixture: the test holds a reference so that no close destroys it.
class HandleTest : public testing::Test {
protected:
    HandleTest() { m_object.AddRef(); }
    Handle Create(u32 key = FILE_TEXT) { return HandleCreate(&m_object, "HFile", key); }
    void TearDown() override {
        for (Handle h : m_open)
            HandleClose(h);
        --m_object.m_refCount;
    }
    Object m_object;
    std::vector<Handle> m_open;
};

TEST(HandleKeyTest, IsBigEndianText) {
    EXPECT_EQ(HandleKey("file"), 0x66696C65u);
}

TEST_F(HandleTest, LookupMatchesTheKeyOrTheAnyKey) {
    EXPECT_EQ(HandleGetObject(nullptr, FILE_TEXT), nullptr);
    Handle file = Create(FILE_TEXT);
    Handle video = HandleCreate(&m_object, "HVideo", HANDLE_KEY_ANY);
    m_open = {file, video};
    EXPECT_EQ(HandleGetObject(file, FILE_TEXT), &m_object);
    EXPECT_EQ(HandleGetObject(video, FILE_TEXT), &m_object);
    EXPECT_EQ(HandleGetObject(video, TEXTURE), &m_object);
    EXPECT_EQ(HandleGetRefCount(file), 3);  // two handles and the test's own reference
}

TEST_F(HandleTest, ClosedRecordIsReusedOnlyWhenTheOtherListIsEmpty) {
    // 255 of the chunk's 256 records in use: the next create takes the last free one,
    // not the record just closed.
    std::vector<Handle> handles;
    for (int i = 0; i < 255; ++i)
        handles.push_back(Create());
    Handle closed = handles[100];
    HandleClose(closed);
    Handle next = Create();
    EXPECT_NE(next, closed);
    // The chunk's first record went first, then the others from the last one down, so
    // the one left is the chunk's second record.
    EXPECT_EQ(static_cast<u8*>(next), static_cast<u8*>(handles[0]) + RECORD_BYTES);
    EXPECT_EQ(static_cast<u8*>(handles[1]), static_cast<u8*>(handles[0]) + 255 * RECORD_BYTES);
    // All 256 in use now: the closed record is the only free one and comes back.
    handles[100] = next;
    Handle closed2 = handles[7];
    HandleClose(closed2);
    EXPECT_EQ(Create(), closed2);
    m_open = handles;
}

TEST_F(HandleTest, ClosingTheLastHandleFreesEveryChunk) {
    int destroyed = 0;
    auto* object = new Object(&destroyed);
    Handle a = HandleCreate(object, "HFile", FILE_TEXT);
    Handle b = HandleDuplicate(a);
    EXPECT_EQ(HandleGetRefCount(b), 2);
    HandleClose(a);
    EXPECT_EQ(destroyed, 0);
    HandleClose(b);
    EXPECT_EQ(destroyed, 1);
    // A fresh chunk: its first record is handed out first, then the chunk's last.
    Handle first = Create();
    Handle second = Create();
    EXPECT_EQ(static_cast<u8*>(second), static_cast<u8*>(first) + 255 * RECORD_BYTES);
    m_open = {first, second};
}

std::vector<std::pair<Handle, Handle>> s_duplicates;
std::vector<Handle> s_closed;
void OnDuplicate(Handle oldHandle, Handle newHandle) { s_duplicates.push_back({oldHandle, newHandle}); }
void OnClose(Handle handle) { s_closed.push_back(handle); }

TEST_F(HandleTest, MenuCallbacksRunOnDuplicateAndOnEachClose) {
    s_duplicates.clear();
    s_closed.clear();
    Handle menu = HandleCreate(&m_object, "HMenu", HandleKey("menu"), OnClose, OnDuplicate);
    Handle copy = HandleDuplicate(menu);
    ASSERT_EQ(s_duplicates.size(), 1u);
    EXPECT_EQ(s_duplicates[0], std::make_pair(menu, copy));
    HandleClose(menu);
    HandleClose(copy);
    EXPECT_EQ(s_closed, (std::vector<Handle>{menu, copy}));
}

TEST(HandleDeathTest, WrongKeyAssertsNamingBothKeys) {
    Object object;
    EXPECT_REPORT(
        {
            Handle h = HandleCreate(&object, "HFile", FILE_TEXT);
            HandleGetObject(h, TEXTURE);
        },
        "report 0: accessKey \\(0x67727478\\) != rec->accessKey \\(0x66696c65\\),  recObject \\(0x");
}

TEST(HandleDeathTest, ClosingTwiceAsserts) {
    // Once while the chunk lives (another handle stays open), once after every chunk
    // was freed.
    EXPECT_REPORT(
        {
            auto* object = new Object;
            Handle keep = HandleCreate(object, "HFile", FILE_TEXT);
            Handle h = HandleCreate(object, "HFile", FILE_TEXT);
            HandleClose(h);
            HandleClose(h);
            HandleClose(keep);
        },
        "report 0: IsLiveRecord\\(rec\\) && rec->object\\|");
    EXPECT_REPORT(
        {
            Handle h = HandleCreate(new Object, "HFile", FILE_TEXT);
            HandleClose(h);
            HandleClose(h);
        },
        "report 0: IsLiveRecord\\(rec\\) && rec->object\\|");
}

TEST(HandleDeathTest, LeakReportAtExitListsEveryOpenHandle) {
    EXPECT_REPORT(
        {
            HandleStartup();
            auto* object = new Object;
            HandleCreate(object, "HFile", FILE_TEXT);
            HandleCreate(object, "HFile", FILE_TEXT);
            HandleCreate(object, "HGrTexture", TEXTURE);
            exit(0);
        },
        // Records in chunk order: the chunk's first, then its last two.
        "report 4: Handle\\|Handles Leaked\\(3\\)\r\n"
        "Handle type\\(HFile:0x66696c65\\) count\\(3\\)\r\n"
        "Handle type\\(HGrTexture:0x67727478\\) count\\(3\\)\r\n"
        "Handle type\\(HFile:0x66696c65\\) count\\(3\\)\r\n");
}

}  // namespace
