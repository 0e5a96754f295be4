// The file texture tests' fixture: files served from memory (GrTexMemFiles.h), the archive
// file-id paths routed to them, and helpers that make image files of the Texel pattern.
#pragma once

#include <string>
#include <vector>

#include "Engine/Gr/GrImage.h"
#include "Engine/Gr/GrTexFile.h"
#include "Engine/Gr/tests/GrTexFixture.h"
#include "Engine/Gr/tests/GrTexMemFiles.h"
#include "Services/Archive/ArchiveFile.h"

namespace textest {

class GrTexFileTest : public GrTexTest {
protected:
    void SetUp() override {
        GrTexTest::SetUp();
        m_opener = &MemOpener();
        m_opener->m_files.clear();
        m_opener->m_refuseWrites = false;
        ArchiveStartup();
        GrTextureFileStartup();
    }

    MemFile& Put(const std::u16string& path, std::vector<u8> bytes) {
        auto file = std::make_shared<MemFile>();
        file->bytes = std::move(bytes);
        m_opener->m_files[path] = file;
        return *file;
    }
    MemFile* Find(const std::u16string& path) {
        auto it = m_opener->m_files.find(path);
        return it == m_opener->m_files.end() ? nullptr : it->second.get();
    }
    // An image file (format by the extension) of one level of the Texel pattern.
    static std::vector<u8> Image(const Coord2u& dims, const wchar* extension = u".tga") {
        ImgBits bits = Pattern(dims);
        ImgFileData data;
        EXPECT_TRUE(GrImageEncode(&data, extension, bits, nullptr, GR_FORMAT_ARGB_8888, dims, 1));
        ImgMemFree(bits);
        return std::vector<u8>(data.Ptr(), data.Ptr() + data.Count());
    }
    // A DDS file of one DXT5 level of the Texel pattern (a format CTEX stores).
    static std::vector<u8> DxtImage(const Coord2u& dims) {
        ImgBits pattern = Pattern(dims);
        ImgBits bits = ImgMemAlloc(GR_FORMAT_DXT5, dims, 1, nullptr);
        EXPECT_TRUE(GrImageBlt(bits, nullptr, GR_FORMAT_DXT5, pattern, nullptr, GR_FORMAT_ARGB_8888, dims, 1, 0));
        ImgFileData data;
        EXPECT_TRUE(GrImageEncode(&data, u".dds", bits, nullptr, GR_FORMAT_DXT5, dims, 1));
        ImgMemFree(bits);
        ImgMemFree(pattern);
        return std::vector<u8>(data.Ptr(), data.Ptr() + data.Count());
    }
    static std::u16string ArchivePath(u32 fileId, u32 stream = 0) { return CMemOpener::ArchivePath(fileId, stream); }
    static void EndFrames(u32 count) {
        for (u32 i = 0; i < count; ++i)
            IGrTexture2dEndFrame();
    }

    CMemOpener* m_opener = nullptr;
};

}  // namespace textest
