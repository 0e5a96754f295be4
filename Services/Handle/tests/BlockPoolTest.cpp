/*
 * Checks the pool's chunk growth, reuse order and reset, then the rule that the last release
 * destroys a CRefObject. Growth is observed through ChunkElements and order through the returned
 * addresses; misuse of the count is run in a child process that must end with a report.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Services/Handle/BlockPool.h"
#include "Services/Handle/RefObject.h"
#include "Core/Standalone/TestMain/TestReport.h"

namespace {

constexpr unsigned ELEMENT = 40;

TEST(BlockPool, ChunksDoubleAndHandOutTheLastElementFirst) {
    CBlockPool pool;
    auto* first = static_cast<u8*>(pool.Alloc(ELEMENT, "Test"));
    EXPECT_EQ(pool.ChunkElements(), 6u);  // 256 / 40
    // The sixth element came first; the next five walk back to the first.
    for (int i = 4; i >= 0; --i)
        EXPECT_EQ(static_cast<u8*>(pool.Alloc(ELEMENT, "Test")), first - (5 - i) * ELEMENT);
    // The first six allocations emptied the first chunk, so this seventh one adds a chunk of twice
    // the size.
    pool.Alloc(ELEMENT, "Test");
    EXPECT_EQ(pool.ChunkElements(), 12u);
}

TEST(BlockPool, ChunkSizesAreClampedByElementSize) {
    struct Case {
        unsigned element;
        std::vector<unsigned> chunks;
    };
    // Each row ends by repeating its upper limit. For 4096-byte elements 256 / 4096 is 0, raised
    // to 1, and 32768 / 4096 is only 8, so 512 is the limit.
    const Case cases[] = {
        {40, {6, 12, 24, 48, 96, 192, 384, 768, 819, 819}},
        {8, {32, 64, 128, 256, 512, 1024, 2048, 4096, 4096}},
        {4096, {1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 512}},
    };
    for (const Case& c : cases) {
        CBlockPool pool;
        for (unsigned expected : c.chunks) {
            pool.Grow(c.element, "Test");
            EXPECT_EQ(pool.ChunkElements(), expected) << c.element;
        }
    }
}

TEST(BlockPool, FreedElementComesBackFirstAndClearStartsOver) {
    CBlockPool pool;
    void* a = pool.Alloc(ELEMENT, "Test");
    void* b = pool.Alloc(ELEMENT, "Test");
    pool.Free(a);
    EXPECT_EQ(pool.Alloc(ELEMENT, "Test"), a);
    pool.Free(b);
    pool.Free(a);
    EXPECT_EQ(pool.Alloc(ELEMENT, "Test"), a);
    EXPECT_EQ(pool.Alloc(ELEMENT, "Test"), b);
    // With a and b still held this makes 22 elements, more than the 6 + 12 of two chunks, so a
    // third chunk of 24 is added.
    for (int i = 0; i < 20; ++i)
        pool.Alloc(ELEMENT, "Test");
    EXPECT_EQ(pool.ChunkElements(), 24u);
    pool.Clear();
    EXPECT_EQ(pool.ChunkElements(), 0u);
    pool.Alloc(ELEMENT, "Test");
    EXPECT_EQ(pool.ChunkElements(), 6u);
}

// The counter lives outside the object so that it can be read after the object is deleted.
struct Counted : CRefObject {
    explicit Counted(int* destroyed) : destroyed(destroyed) {}
    ~Counted() override { ++*destroyed; }
    int* destroyed;
};

TEST(RefObject, LastReleaseDestroys) {
    int destroyed = 0;
    auto* object = new Counted(&destroyed);
    object->AddRef();
    object->AddRef();
    object->Release();
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(object->GetRefCount(), 1);
    object->Release();
    EXPECT_EQ(destroyed, 1);
}

TEST(RefObjectDeathTest, MisuseAsserts) {
    int destroyed = 0;
    // A new object has a count of 0, so releasing it without AddRef must assert.
    EXPECT_REPORT(
        {
            Counted object(&destroyed);
            object.Release();
        },
        "report 0: m_refCount\\|");
    EXPECT_REPORT(
        {
            auto* object = new Counted(&destroyed);
            object->AddRef();
            delete object;
        },
        "report 0: !m_refCount\\|");
}

}  // namespace
