#include <gtest/gtest.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "Core/Basics/Str.h"
#include "Core/Platform/Common/Path.h"
#include "Core/Platform/Linux/Common/Env.h"
#include "Core/Platform/Linux/Standalone/Mem.h"

namespace {

TEST(Mem, AllocSizeReallocAndFree) {
    void* empty = MemAlloc(0, false, __FILE__, __LINE__);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(MemSize(empty), 0u);
    MemFree(empty);
    MemFree(nullptr);

    unsigned char* zeroed = static_cast<unsigned char*>(MemAlloc(100, true, __FILE__, __LINE__));
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(zeroed[i], 0);
    EXPECT_EQ(MemSize(zeroed), 100u);
    for (int i = 0; i < 100; ++i)
        zeroed[i] = static_cast<unsigned char>(i);

    // Shrinking keeps the first bytes and the address.
    EXPECT_TRUE(MemReallocInPlace(zeroed, 10));
    EXPECT_EQ(MemSize(zeroed), 10u);
    unsigned char* grown = static_cast<unsigned char*>(MemRealloc(zeroed, 100000, __FILE__, __LINE__));
    EXPECT_EQ(MemSize(grown), 100000u);
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(grown[i], i);
    MemFree(grown);

    void* fresh = MemRealloc(nullptr, 16, __FILE__, __LINE__);
    EXPECT_EQ(MemSize(fresh), 16u);
    MemFree(fresh);
}

TEST(Mem, BlockHolderKeepsContentAcrossResizes) {
    CMemBlock block;
    block.Resize(0);
    EXPECT_EQ(block.Ptr(), nullptr);
    block.Resize(8);
    memcpy(block.Ptr(), "abcdefg", 8);
    block.Resize(5000);
    EXPECT_EQ(memcmp(block.Ptr(), "abcdefg", 8), 0);
    EXPECT_EQ(MemSize(block.Ptr()), 5000u);
    block.Resize(0);
    EXPECT_EQ(block.Ptr(), nullptr);
}

// A large block freed is handed to the next large request it fits (a reload of the same
// image takes no fresh pages); a zero-filled request still gets zeros, a much smaller
// request or a block past the kept size gets a block of its own.
TEST(Mem, LargeFreedBlockIsReusedWhenItFits) {
    const size_t large = MEM_HEAP_MAPPED_BYTES + (8 << 20);
    auto* first = static_cast<unsigned char*>(MemAlloc(large, false, __FILE__, __LINE__));
    memset(first, 0xA5, large);
    MemFree(first);
    auto* again = static_cast<unsigned char*>(MemAlloc(large, true, __FILE__, __LINE__));
    EXPECT_EQ(again, first);
    EXPECT_EQ(MemSize(again), large);
    for (size_t i = 0; i < large; i += 4093)
        ASSERT_EQ(again[i], 0) << i;
    EXPECT_EQ(again[large - 1], 0);
    MemFree(again);

    // Under half of the kept block: a block of its own, and the kept one stays for later.
    auto* huge = static_cast<unsigned char*>(MemAlloc(2 * large + (1 << 20), false, __FILE__, __LINE__));
    MemFree(huge);
    void* small = MemAlloc(MEM_HEAP_MAPPED_BYTES, false, __FILE__, __LINE__);
    EXPECT_NE(small, huge);
    EXPECT_EQ(MemAlloc(2 * large, false, __FILE__, __LINE__), huge);
    MemFree(small);
    MemFree(huge);

    // Past the kept size the block goes back to the system and the kept one stays.
    MemFree(MemAlloc(MEM_HEAP_KEPT_BYTES + (1 << 20), false, __FILE__, __LINE__));
    void* kept = MemAlloc(2 * large, false, __FILE__, __LINE__);
    EXPECT_EQ(kept, huge);
    MemFree(kept);
}

TEST(Mem, CompareIsUnsignedAndStopsAtTheFirstDifference) {
    struct Case {
        const char* a;
        const char* b;
        size_t bytes;
        int expected;
    };
    const Case cases[] = {
        {"", "", 0, 0},
        {"abcdefgh1", "abcdefgh2", 9, -1},
        {"abcdefgh2", "abcdefgh1", 9, 1},
        {"\x80", "\x7F", 1, 1},
        {"abcdX", "abcdY", 4, 0},
        {"aXcdefgh", "aYcdefgh", 8, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MemCompare(c.a, c.b, c.bytes), c.expected) << c.a << " vs " << c.b;
}

// The containers' allocator keeps the language's contract, not MemAlloc's rule: a block
// past MAX_ALLOC is given while the machine has it (a decode growing by doubling asks
// for 2^31 bytes), one it cannot give (a pebibyte, more than the machine's memory and
// swap) throws std::bad_alloc, and the nothrow forms answer null. The sizes are volatile,
// so that no compiler folds or refuses them.
int s_newHandlerCalls;

TEST(Mem, OperatorNewGivesWhatTheMachineHasAndThrowsPastIt) {
    volatile size_t pastMaxAlloc = size_t(MAX_ALLOC) + 1;
    auto* block = static_cast<unsigned char*>(::operator new(pastMaxAlloc));
    block[0] = 1;
    block[pastMaxAlloc - 1] = 2;
#ifndef __SANITIZE_ADDRESS__
    // The private heap's block (the sanitizer's allocator checks the writes above itself).
    EXPECT_EQ(MemSize(block), size_t(MAX_ALLOC) + 1);
#endif
    ::operator delete(block);

    // One byte past the machine's memory and swap is refused as well, whatever the
    // system's overcommit setting.
    struct sysinfo info;
    ASSERT_EQ(sysinfo(&info), 0);
    const size_t pastMachine = size_t(info.totalram + info.totalswap) * info.mem_unit + 1;
    const size_t impossible[] = {size_t(1) << 50, pastMachine, size_t(PTRDIFF_MAX), SIZE_MAX};
    for (volatile size_t bytes : impossible) {
        EXPECT_THROW(::operator delete(::operator new(bytes)), std::bad_alloc) << bytes;
        EXPECT_THROW(::operator delete[](::operator new[](bytes)), std::bad_alloc) << bytes;
        EXPECT_EQ(::operator new(bytes, std::nothrow), nullptr) << bytes;
        EXPECT_EQ(::operator new[](bytes, std::nothrow), nullptr) << bytes;
    }
    std::vector<char> grown;
    EXPECT_THROW(grown.reserve(impossible[0]), std::bad_alloc);
    EXPECT_TRUE(grown.empty());

    // A new handler set is asked to free memory before each retry; once it steps down the
    // request fails.
    s_newHandlerCalls = 0;
    std::set_new_handler([] {
        if (++s_newHandlerCalls == 3)
            std::set_new_handler(nullptr);
    });
    EXPECT_THROW(::operator delete(::operator new(impossible[0])), std::bad_alloc);
    EXPECT_EQ(s_newHandlerCalls, 3);
    EXPECT_EQ(std::get_new_handler(), nullptr);
}

TEST(MemDeathTest, RequestsMustStayBelowMaxAlloc) {
    EXPECT_EXIT(MemAlloc(0x7FFFFFFF, false, __FILE__, __LINE__), testing::ExitedWithCode(1), "");
    EXPECT_EXIT(MemReallocInPlace(nullptr, 4), testing::ExitedWithCode(1), "");
}

// A block live at exit, kept reachable so that the sanitizer build's leak check, which
// is not under test, stays quiet.
void* volatile g_liveAtExit;

TEST(MemDeathTest, NormalExitWritesNoLeakReport) {
    wchar module[MAX_PATH_CHARS];
    wchar dir[MAX_PATH_CHARS];
    wchar path[MAX_PATH_CHARS];
    EnvGetModulePath(MAX_PATH_CHARS, module);
    PathGetDir(dir, module, MAX_PATH_CHARS);
    PathCombine(path, dir, u"MemLeak.log", MAX_PATH_CHARS);
    char system[MAX_PATH_CHARS * 4];
    ASSERT_TRUE(PlatformPathToSystem(path, system, sizeof(system)));
    unlink(system);
    // A block left live at exit: the private heap records none, so nothing is written.
    EXPECT_EXIT(
        {
            g_liveAtExit = MemAlloc(64, false, __FILE__, __LINE__);
            exit(0);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_NE(access(system, F_OK), 0);
}

}  // namespace
