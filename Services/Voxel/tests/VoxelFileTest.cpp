/*
 * Checks how voxel grids are stored in files and which content the reader refuses. Grids go
 * through a save and a load in a temporary folder, or are built as images in memory with one
 * detail made false and given straight to the memory reader. A log callback collects error lines
 * during each test, so the tests can also tell a silent refusal from a logged one. Blocks returned
 * by the readers belong to the caller and are released with MemFree.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Core/Platform/Common/Log.h"
#include "Core/Platform/Linux/Standalone/Mem.h"
#include "Core/Standalone/TestMain/TempDirTest.h"
#include "Services/Compress/CmpApi.h"
#include "Services/Voxel/VoxelInternal.h"

namespace {

// These are globals because the log callback is a plain function with no context argument. SetUp
// resets them for each test.
int s_errorCount = 0;
std::vector<std::string> s_errorLines;

class VoxelFileTest : public TempDirTest {
protected:
    static void Capture(int severity, const wchar* text) {
        if (severity != LOG_TYPE_ERROR)
            return;
        ++s_errorCount;
        // Each 16-bit unit is cut to one char, so only ASCII text is kept intact.
        s_errorLines.emplace_back(text, text + std::char_traits<char16_t>::length(text));
    }
    void SetUp() override {
        TempDirTest::SetUp();
        s_errorCount = 0;
        s_errorLines.clear();
        LogAddCallback(Capture);
    }
    void TearDown() override {
        LogRemoveCallback(Capture);
        TempDirTest::TearDown();
    }

    // Writes and reads back; the voxels read, or empty.
    std::vector<u8> RoundTrip(const char16_t* name, const VoxelDims& dims, const std::vector<u8>& voxels) {
        EXPECT_TRUE(VoxelSave(At(name).c_str(), dims, voxels.data()));
        VoxelDims read;
        u8* block = VoxelLoad(At(name).c_str(), &read);
        // The caller's comparison with its non-empty voxels then fails, instead of a null block
        // being read here.
        if (!block)
            return {};
        EXPECT_EQ(read.x, dims.x);
        EXPECT_EQ(read.y, dims.y);
        EXPECT_EQ(read.z, dims.z);
        std::vector<u8> out(block, block + VoxelCount(read));
        MemFree(block);
        return out;
    }
};

bool IsPack(const std::string& content) { return PackFileGetType(u32(content.size()), content.data()) != 0; }

TEST_F(VoxelFileTest, CompressibleGridsAreStoredCompressedRandomOnesPlain) {
    // The pack's own header and type description compress a little, so random bytes
    // stay plain only once they outweigh that.
    const VoxelDims flatDims = {64, 32, 4}, noiseDims = {64, 32, 32};
    std::vector<u8> flat(VoxelCount(flatDims), 7), noise(VoxelCount(noiseDims));
    flat[100] = 200;
    std::mt19937 random(99);
    for (u8& v : noise)
        v = u8(random());
    EXPECT_EQ(RoundTrip(u"flat.voxel", flatDims, flat), flat);
    EXPECT_EQ(RoundTrip(u"noise.voxel", noiseDims, noise), noise);
    const std::string compressed = Read(m_system + "/flat.voxel"), plain = Read(m_system + "/noise.voxel");
    EXPECT_FALSE(IsPack(compressed));
    EXPECT_LT(compressed.size(), 300u);
    // A compressed file starts with four bytes that state the size of the pack inside. That is
    // more than the 64 · 32 · 4 = 8192 voxels, since the pack adds its own header.
    u32 stated;
    memcpy(&stated, compressed.data(), 4);
    EXPECT_GT(stated, 8192u);
    EXPECT_TRUE(IsPack(plain));
    EXPECT_EQ(RoundTrip(u"one.voxel", {1, 1, 1}, {42}), std::vector<u8>{42});
    EXPECT_EQ(s_errorCount, 0);
}

TEST_F(VoxelFileTest, OnlyTheVoxelExtensionInAnyCasePasses) {
    const std::vector<u8> one = {5};
    EXPECT_EQ(RoundTrip(u"upper.VOXEL", {1, 1, 1}, one), one);
    EXPECT_EQ(RoundTrip(u"mixed.VoXeL", {1, 1, 1}, one), one);
    for (const char16_t* name : {u"short.vox", u"voxel", u"a.voxels"}) {
        EXPECT_FALSE(VoxelSave(At(name).c_str(), {1, 1, 1}, one.data()));
        // Starts away from zero to show that a refused load clears the dimensions.
        VoxelDims dims = {9, 9, 9};
        EXPECT_EQ(VoxelLoad(At(name).c_str(), &dims), nullptr);
        EXPECT_EQ(dims.x, 0u);
    }
    // A ".vox" file that holds a valid grid is still refused by VoxelLoad, not VoxelRead.
    ASSERT_TRUE(VoxelWrite(At(u"short.vox").c_str(), {1, 1, 1}, one.data()));
    VoxelDims dims;
    EXPECT_EQ(VoxelLoad(At(u"short.vox").c_str(), &dims), nullptr);
    u8* block = VoxelRead(At(u"short.vox").c_str(), &dims);
    ASSERT_NE(block, nullptr);
    MemFree(block);
    // A missing file also gives null without an error line, since the check below covers this call
    // too.
    EXPECT_EQ(VoxelLoad(At(u"missing.voxel").c_str(), &dims), nullptr);
    // Refusals by extension log nothing.
    EXPECT_EQ(s_errorLines, std::vector<std::string>{});
}

TEST_F(VoxelFileTest, AFailedWriteLogsOnceAndLeavesTheTarget) {
    const std::vector<u8> one = {5};
    // A non-empty folder at the target's path: the file beside is written and the rename
    // fails.
    Make("taken.voxel", "");
    // The folder inside keeps the target from being empty, and the quotes keep the path one word
    // for the shell.
    ASSERT_EQ(system(("rm '" + m_system + "/taken.voxel' && mkdir -p '" + m_system + "/taken.voxel/x'").c_str()), 0);
    EXPECT_FALSE(VoxelSave(At(u"taken.voxel").c_str(), {1, 1, 1}, one.data()));
    EXPECT_EQ(s_errorLines, std::vector<std::string>{"VoxelWrite - couldn't replace '" + m_system +
                                                     "/taken.voxel' (Is a directory); the previous file is unchanged"});
    EXPECT_EQ(system(("test -d '" + m_system + "/taken.voxel/x'").c_str()), 0);
    // -A also counts names that start with a dot, so a leftover temporary file of that kind would
    // be seen.
    EXPECT_EQ(system(("test $(ls -A '" + m_system + "' | wc -l) -eq 1").c_str()), 0);  // nothing left beside
}

// A pack image whose chunk record is given whole, so that it can lie.
std::string PackOf(u32 x, u32 y, u32 z, u32 count, const u8* voxels, u32 chunkId = PACK_FOURCC('V', 'O', 'X', 'L')) {
    // The count is stored apart from x, y and z, which lets the two disagree.
    VoxelFileData record = {{x, y, z}, count, voxels};
    IPackFile* pack = PackFileCreate(PACK_FOURCC('V', 'O', 'X', 'L'));
    pack->SetChunk(chunkId, 0, VoxelFileDataType, &record);
    TFArray<u8> image;
    pack->Save(&image);
    pack->Release();
    return std::string(reinterpret_cast<const char*>(image.Ptr()), image.Count());
}

std::string Compressed(const std::string& image, u32 statedSize) {
    std::string out(4 + image.size(), '\0');
    u32 bytes = u32(image.size());
    // bytes goes in as the room after the size field and comes back as the length written, to
    // which the string is then cut. statedSize is written as given, true or not.
    CmpCompress(&out[4], &bytes, image.data(), u32(image.size()), nullptr, 0, 0);
    out.resize(4 + bytes);
    memcpy(&out[0], &statedSize, 4);
    return out;
}

// Each case breaks one thing. 65536 · 65536 is 2^32, which wraps to 0 in 32 bits and would then
// match the stated count of 0, so the product has to be checked without wrapping.
TEST_F(VoxelFileTest, RefusedContentGivesNullAndOneErrorLine) {
    std::vector<u8> bytes(64, 3);
    const std::string good = PackOf(4, 4, 4, 64, bytes.data());
    struct Case {
        const char* what;
        std::string content;
    } cases[] = {
        {"a stated size at MAX_ALLOC", Compressed(good, MAX_ALLOC)},
        {"a stated size the stream does not restore", Compressed(good, u32(good.size()) + 1)},
        {"a compressed image that is no voxel pack", Compressed(std::string(300, 'x'), 300)},
        {"three bytes", "abc"},
        {"no VOXL chunk", PackOf(4, 4, 4, 64, bytes.data(), PACK_FOURCC('V', 'O', 'X', 'M'))},
        {"a zero dimension", PackOf(4, 0, 4, 0, bytes.data())},
        {"fewer voxels than x·y·z", PackOf(4, 4, 4, 63, bytes.data())},
        {"x·y·z wrapping 32 bits", PackOf(65536, 65536, 1, 0, bytes.data())},
        {"x·y·z at MAX_ALLOC", PackOf(0x7FFFFFFF, 1, 1, 64, bytes.data())},
    };
    for (const Case& c : cases) {
        // Reset for each case, so that one refusal must log exactly one line and cannot borrow
        // another's.
        s_errorCount = 0;
        VoxelDims dims = {1, 1, 1};
        u8* block = VoxelReadMemory(u32(c.content.size()), c.content.data(), &dims);
        EXPECT_EQ(block, nullptr) << c.what;
        MemFree(block);
        EXPECT_EQ(dims.x + dims.y + dims.z, 0u) << c.what;
        EXPECT_EQ(s_errorCount, 1) << c.what;
    }
    VoxelDims dims;
    // The unaltered image is accepted, which shows that the cases above fail through their change
    // and not through the way PackOf builds a pack.
    u8* block = VoxelReadMemory(u32(good.size()), good.data(), &dims);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block[63], 3);
    MemFree(block);
}

}  // namespace
