#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <set>

#include "Core/Standalone/TestMain/TestReport.h"
#include "Core/Platform/Linux/Standalone/Error.h"
#include "Core/Platform/Linux/Standalone/Mem.h"
#include "Services/Space/Space.h"

namespace {

using Space::CSpacePool;

TEST(Space, KeepsUpToTheLimit) {
    CSpacePool pool;
    u8* kept = static_cast<u8*>(pool.Alloc(SPACE_MAX_KEPT, 0));
    memset(kept, 0xAB, SPACE_MAX_KEPT);
    pool.Release(kept);
    // A small request gets the released buffer; only its first bytes are cleared.
    u8* again = static_cast<u8*>(pool.Alloc(10, 1));
    EXPECT_EQ(again, kept);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(again[i], 0);
    EXPECT_EQ(again[10], 0xAB);
    EXPECT_EQ(again[SPACE_MAX_KEPT - 1], 0xAB);
    pool.Release(again);
}

TEST(Space, LargestReleasedFirstAndEnlarged) {
    CSpacePool pool;
    void* small = pool.Alloc(100, 0);
    void* large = pool.Alloc(5000, 0);
    pool.Release(small);
    pool.Release(large);
    EXPECT_EQ(pool.Alloc(10, 0), large);
    EXPECT_EQ(pool.Alloc(10, 0), small);
    pool.Release(small);
    // The only released buffer is too small: it is resized, possibly moved.
    u8* grown = static_cast<u8*>(pool.Alloc(20000, 1));
    EXPECT_GE(MemSize(grown), 20000u);
    EXPECT_EQ(grown[19999], 0);
    pool.Release(grown);
    pool.Release(large);
    EXPECT_EQ(pool.Alloc(20000, 0), grown);
    EXPECT_EQ(pool.Alloc(5000, 0), large);
    pool.Release(grown);
    pool.Release(large);
}

TEST(Space, ManyBuffersAtOnce) {
    // Enough spaces to grow the table several times.
    // Every buffer is its own and big enough, and all of them are kept: the second round
    // is served from the released buffers alone.
    CSpacePool pool;
    void* buffers[300];
    for (u32 i = 0; i < 300; ++i) {
        buffers[i] = pool.Alloc(16 + i, 0);
        ASSERT_NE(buffers[i], nullptr);
        EXPECT_GE(MemSize(buffers[i]), 16 + i);
    }
    const std::set<void*> first(std::begin(buffers), std::end(buffers));
    EXPECT_EQ(first.size(), 300u) << "a buffer was handed out twice";
    for (void* buffer : buffers)
        pool.Release(buffer);
    for (u32 i = 0; i < 300; ++i)
        buffers[i] = pool.Alloc(8, 0);
    EXPECT_EQ(std::set<void*>(std::begin(buffers), std::end(buffers)), first);
    for (void* buffer : buffers)
        pool.Release(buffer);
}

TEST(Space, GlobalPool) {
    SpaceStartup();
    void* buffer = SpaceAlloc(64, 1);
    ASSERT_NE(buffer, nullptr);
    SpaceRelease(buffer);
}

TEST(SpaceDeathTest, CallerErrors) {
    EXPECT_ASSERT(CSpacePool().Alloc(0, 0), "bytes > 0");
    EXPECT_ASSERT(
        {
            CSpacePool pool;
            int local;
            pool.Release(&local);
        },
        "report 0: space\\|\n");
    // A buffer above the limit is freed when given back, so it is unknown afterwards.
    EXPECT_ASSERT(
        {
            CSpacePool pool;
            void* large = pool.Alloc(SPACE_MAX_KEPT + 1, 0);
            pool.Release(large);
            pool.Release(large);
        },
        "report 0: space\\|\n");
    // A kept buffer given back twice is refused by the queue.
    EXPECT_ASSERT(
        {
            CSpacePool pool;
            void* kept = pool.Alloc(SPACE_MAX_KEPT, 0);
            pool.Release(kept);
            pool.Release(kept);
        },
        "IsLinked");
    EXPECT_ASSERT(
        {
            CSpacePool pool;
            pool.Alloc(10, 0);
        },
        "spaceReleased");
    // The global pool is checked at process exit.
    EXPECT_ASSERT(
        {
            SpaceStartup();
            SpaceAlloc(10, 0);
            exit(0);
        },
        "spaceReleased");
}

}  // namespace
