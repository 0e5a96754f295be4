#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Core/Standalone/TestMain/SeedWriter.h"
#include "Core/Standalone/TestMain/TempDirTest.h"
#include "Core/Standalone/TestMain/TestReport.h"
#include "Services/File/tests/ArchiveIdStandIn.h"
#include "Services/Packfile/Packfile.h"
#include "Services/Packfile/fuzz/PackfileFuzzRoot.h"

namespace {

constexpr u32 ID_DATA = PACK_FOURCC('D', 'A', 'T', 'A');
constexpr u32 ROOT_TEST = PACK_FOURCC('T', 'E', 'S', 'T');

// The host pointer stored at p.
template <class T>
T* LoadPtr(const u8* p) {
    T* value;
    memcpy(&value, p, sizeof(value));
    return value;
}

std::vector<u8> Bytes(const TFArray<u8>& a) { return std::vector<u8>(a.Ptr(), a.Ptr() + a.Count()); }

void Put16(std::vector<u8>& v, u16 x) { v.insert(v.end(), {u8(x), u8(x >> 8)}); }
void Put32(std::vector<u8>& v, u32 x) { v.insert(v.end(), {u8(x), u8(x >> 8), u8(x >> 16), u8(x >> 24)}); }
u32 Get32(const u8* p) { return p[0] | p[1] << 8 | p[2] << 16 | u32(p[3]) << 24; }

std::vector<u8> Header(u16 flags = 0, u16 reserved = 0, u16 headerSize = 12, u32 root = ROOT_TEST) {
    std::vector<u8> v;
    Put16(v, PACKFILE_SIGNATURE);
    Put16(v, flags);
    Put16(v, reserved);
    Put16(v, headerSize);
    Put32(v, root);
    return v;
}
// A chunk with the 12-byte header.
void Chunk12(std::vector<u8>& v, u32 id, u16 version, const std::vector<u8>& data) {
    Put32(v, id);
    Put32(v, u32(data.size() + 4));
    Put16(v, version);
    Put16(v, 12);
    v.insert(v.end(), data.begin(), data.end());
}

// ---- Host structures for the shared root description ---------------------------------------

struct Leaf {
    u32 value;
    const char* label;
};

struct Root {
    u8 kind;
    u32 valueCount;
    float (*values)[3];
    u32 leafCount;
    Leaf** leaves;
    Leaf* first;
    const wchar* title;
    const wchar* texture;
    u32 rawCount;
    const PackRawElement* rawLayout;
    const void* rawData;
    Leaf pair[2];
    double scale;
};

struct Sample {
    float values[2][3] = {{1, 2, 3}, {4, 5, 6}};
    Leaf a{7, "seven"};
    Leaf b{8, "eight"};
    Leaf* leaves[3] = {&a, &b, &a};
    PackRawElement layout[2] = {{PACK_TYPE_WORD, "w"}, {0, "end"}};
    u16 raw[3] = {1, 2, 3};
    Root root{};
    Sample() {
        root.kind = 3;
        root.valueCount = 2;
        root.values = values;
        root.leafCount = 3;
        root.leaves = leaves;
        root.first = &b;
        root.title = u"Title";
        root.texture = u"tex\\stone.dds";
        root.rawCount = 3;
        root.rawLayout = layout;
        root.rawData = raw;
        root.pair[0] = {9, "nine"};
        root.pair[1] = {10, nullptr};
        root.scale = 2.5;
    }
};

void ExpectRootEqual(const Root& got, const Root& want) {
    EXPECT_EQ(got.kind, want.kind);
    ASSERT_EQ(got.valueCount, want.valueCount);
    EXPECT_EQ(0, memcmp(got.values, want.values, sizeof(float) * 3 * want.valueCount));
    ASSERT_EQ(got.leafCount, want.leafCount);
    for (u32 i = 0; i < want.leafCount; ++i) {
        EXPECT_EQ(got.leaves[i]->value, want.leaves[i]->value);
        EXPECT_STREQ(got.leaves[i]->label, want.leaves[i]->label);
    }
    EXPECT_EQ(got.leaves[0], got.leaves[2]);  // one pointed-to element stays one
    EXPECT_EQ(got.first->value, want.first->value);
    EXPECT_EQ(std::u16string(got.title), std::u16string(want.title));
    EXPECT_EQ(std::u16string(got.texture), std::u16string(want.texture));
    ASSERT_EQ(got.rawCount, want.rawCount);
    EXPECT_EQ(got.rawLayout[0].kind, u32(PACK_TYPE_WORD));
    EXPECT_STREQ(got.rawLayout[1].name, "end");
    EXPECT_EQ(0, memcmp(got.rawData, want.rawData, 6));
    EXPECT_EQ(got.pair[0].value, 9u);
    EXPECT_STREQ(got.pair[0].label, "nine");
    EXPECT_EQ(got.pair[1].label, nullptr);
    EXPECT_EQ(got.scale, want.scale);
}

std::vector<u8> SaveSample(bool strip = false) {
    Sample sample;
    IPackFile* pack = PackFileCreate(ROOT_TEST);
    pack->SetChunk(ID_ROOT, 0, s_root, &sample.root);
    TFArray<u8> out;
    if (strip)
        pack->StripChunks(nullptr, u"", 1, s_rootTable);
    pack->Save(&out);
    pack->Release();
    return Bytes(out);
}

// A flat structure whose host layout has padding, which the file's has not.
struct Padded {
    u8 kind;
    u32 value;
};
const PackTypeDef s_padded[] = {
    {PACK_TYPE_BYTE, "kind", nullptr, 0},
    {PACK_TYPE_DWORD, "value", nullptr, 0},
    {PACK_TYPE_END, "Padded", nullptr, 5},
};

// The image of a pack of one chunk, ID_DATA: data in the layout def, stripped (from before
// the chunk is set) when asked.
std::vector<u8> SaveChunk(const PackTypeDef* def, const void* data, bool strip = false, u32 version = 0) {
    IPackFile* pack = PackFileCreate(ROOT_TEST);
    if (strip)
        pack->StripChunks(nullptr, u"", 0, nullptr);
    pack->SetChunk(ID_DATA, version, def, data);
    TFArray<u8> out;
    pack->Save(&out);
    pack->Release();
    return Bytes(out);
}

TEST(PackfileTest, HostLayoutMatchesTheCompiler) {
    EXPECT_EQ(PackTypeHostSize(s_leaf), sizeof(Leaf));
    EXPECT_EQ(PackTypeHostSize(s_root), sizeof(Root));
    EXPECT_EQ(PackTypeHostAlign(s_root), alignof(Root));
    EXPECT_EQ(PackTypeSize(s_root), 1u + 8 + 8 + 4 + 4 + 4 + 12 + 16 + 8);
}

TEST(PackfileTest, HandMadeImageLocksAndSavesInTheLongForm) {
    std::vector<u8> image = Header();
    Chunk12(image, ID_DATA, 0, {0xDE, 0xAD, 0xBE, 0xEF});
    ASSERT_EQ(image.size(), 28u);
    ASSERT_EQ(PackFileGetType(u32(image.size()), image.data()), ROOT_TEST);
    IPackFile* pack = PackFileCreateFromMemory(0, u32(image.size()), image.data());
    u32 bytes = 0;
    const u8* data = static_cast<const u8*>(pack->LockChunk(ID_DATA, 0, &bytes));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(bytes, 4u);
    EXPECT_EQ(0, memcmp(data, image.data() + 24, 4));
    pack->UnlockChunk(ID_DATA);
    EXPECT_EQ(pack->LockChunk(ID_ROOT, 0, &bytes), nullptr);
    EXPECT_EQ(bytes, 0u);

    TFArray<u8> out;
    pack->Save(&out);
    pack->Release();
    std::vector<u8> want = Header();
    Put32(want, ID_DATA);
    Put32(want, 12);
    Put16(want, 0);
    Put16(want, 16);
    Put32(want, 0);
    want.insert(want.end(), {0xDE, 0xAD, 0xBE, 0xEF});
    EXPECT_EQ(Bytes(out), want);
}

TEST(PackfileTest, GetTypeChecksTheHeader) {
    struct Case {
        std::vector<u8> image;
        u32 type;
    } cases[] = {
        {Header(), ROOT_TEST},
        {Header(0, 0, 13), 0},
        {Header(0, 0, 11), 0},
        {Header(0, 1), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PackFileGetType(u32(c.image.size()), c.image.data()), c.type);
    std::vector<u8> bad = Header();
    bad[0] = 'X';
    EXPECT_EQ(PackFileGetType(u32(bad.size()), bad.data()), 0u);
    EXPECT_EQ(PackFileGetType(12, nullptr), 0u);
    EXPECT_EQ(PackFileGetType(11, Header().data()), 0u);
}

// PackFileOpen reads through the file service: a disk path, and an archive file-id path,
// which only the archive side of the service can open.
class PackfileOpenTest : public TempDirTest {};

TEST_F(PackfileOpenTest, OpenReadsThroughTheFileService) {
    std::vector<u8> image = Header();
    Chunk12(image, ID_DATA, 0, {5, 6, 7, 8});
    Make("good.pack", std::string(image.begin(), image.end()));
    Make("bad.pack", "PF but no pack header");
    for (const std::u16string& path : {At(u"good.pack"), At(u"bad.pack"), At(u"missing.pack")}) {
        IPackFile* pack = PackFileOpen(path.c_str(), 0);
        if (path != At(u"good.pack")) {
            EXPECT_EQ(pack, nullptr);
            continue;
        }
        ASSERT_NE(pack, nullptr);
        u32 bytes = 0;
        const u8* data = static_cast<const u8*>(pack->LockChunk(ID_DATA, 0, &bytes));
        ASSERT_EQ(bytes, 4u);
        EXPECT_EQ(data[3], 8);
        pack->UnlockChunk(ID_DATA);
        pack->Release();
    }

    wchar idPath[3];
    ArchiveMakeFileIdPath(7, idPath);
    IPackFile* pack;
    {
        ArchiveIdStandIn standIn(At(u"good.pack"));
        pack = PackFileOpen(idPath, 0);
    }
    EXPECT_EQ(ArchiveIdStandIn::Opened(), 7u);
    ASSERT_NE(pack, nullptr);
    TFArray<u32> ids;
    pack->GetChunkIds(&ids);
    ASSERT_EQ(ids.Count(), 1u);
    EXPECT_EQ(ids[0], ID_DATA);
    pack->Release();
}

TEST(PackfileTest, LaterDuplicateWinsAndTruncationEndsTheList) {
    std::vector<u8> image = Header();
    Chunk12(image, ID_DATA, 0, {1, 1, 1, 1, 1, 1, 1, 1});
    Chunk12(image, ID_ROOT, 0, {2, 2, 2, 2});
    Chunk12(image, ID_DATA, 0, {3, 3, 3, 3});
    Chunk12(image, PACK_FOURCC('Z', 'E', 'R', 'O'), 0, {});
    Put32(image, PACK_FOURCC('C', 'U', 'T', '!'));
    Put32(image, 1000);  // runs past the end
    IPackFile* pack = PackFileCreateFromMemory(0, u32(image.size()), image.data());
    TFArray<u32> ids;
    pack->GetChunkIds(&ids);
    ASSERT_EQ(ids.Count(), 2u);
    EXPECT_EQ(ids[0], ID_DATA);
    EXPECT_EQ(ids[1], ID_ROOT);
    u32 bytes;
    const u8* data = static_cast<const u8*>(pack->LockChunk(ID_DATA, 0, &bytes));
    ASSERT_EQ(bytes, 4u);
    EXPECT_EQ(data[0], 3);
    pack->UnlockChunk(ID_DATA);
    TFArray<u8> out;
    pack->Save(&out);  // asserts it filled exactly the counted bytes
    EXPECT_EQ(out.Count(), 12u + 20 + 20);
    pack->Release();
}

TEST(PackfileTest, StructureWithPointersRoundTrips) {
    std::vector<u8> image = SaveSample();
    // An unstripped chunk ends with the footer.
    EXPECT_EQ(Get32(image.data() + image.size() - 4), PACK_FOOTER_TAG);
    IPackFile* pack = PackFileCreateFromMemory(0, u32(image.size()), image.data());
    EXPECT_FALSE(pack->ApplyFilters(1, s_rootTable, nullptr));
    const Root* root = static_cast<const Root*>(pack->LockChunk(ID_ROOT, 0, nullptr));
    ASSERT_NE(root, nullptr);
    Sample sample;
    ExpectRootEqual(*root, sample.root);
    // A second lock hands out the same structures.
    EXPECT_EQ(pack->LockChunk(ID_ROOT, 0, nullptr), root);
    pack->UnlockChunk(ID_ROOT);
    pack->UnlockChunk(ID_ROOT);

    // Edited in place and saved through SaveRoots, the edit survives.
    const_cast<Root*>(root)->scale = 4.0;
    PackChunkRoot roots[] = {{ID_ROOT, 0, s_root}};
    TFArray<u8> out;
    pack->SaveRoots(&out, 1, roots);
    pack->Release();
    IPackFile* again = PackFileCreateFromMemory(0, out.Count(), out.Ptr());
    again->ApplyFilters(1, s_rootTable, nullptr);
    const Root* edited = static_cast<const Root*>(again->LockChunk(ID_ROOT, 0, nullptr));
    ASSERT_NE(edited, nullptr);
    EXPECT_EQ(edited->scale, 4.0);
    again->UnlockChunk(ID_ROOT);
    again->Release();
}

// A reader that registers nothing converts through the description the chunk embeds.
TEST(PackfileTest, EmbeddedDescriptionConvertsWithoutFilters) {
    std::vector<u8> image = SaveSample();
    IPackFile* pack = PackFileCreateFromMemory(0, u32(image.size()), image.data());
    const Root* root = static_cast<const Root*>(pack->LockChunk(ID_ROOT, 0, nullptr));
    ASSERT_NE(root, nullptr);
    Sample sample;
    ExpectRootEqual(*root, sample.root);
    pack->UnlockChunk(ID_ROOT);
    pack->Release();

    // A flat structure with padding in the host layout is converted too.
    Padded source{7, 0x01020304};
    const std::vector<u8> out = SaveChunk(s_padded, &source, false, 2);
    pack = PackFileCreateFromMemory(0, u32(out.size()), out.data());
    const Padded* got = static_cast<const Padded*>(pack->LockChunk(ID_DATA, 2, nullptr));
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->kind, 7);
    EXPECT_EQ(got->value, 0x01020304u);
    pack->UnlockChunk(ID_DATA);
    pack->Release();

    // A stripped file embeds nothing: a chunk with pointers needs its description.
    std::vector<u8> stripped = SaveSample(true);
    pack = PackFileCreateFromMemory(0, u32(stripped.size()), stripped.data());
    EXPECT_EQ(pack->LockChunk(ID_ROOT, 0, nullptr), nullptr);
    pack->Release();
}

TEST(PackfileTest, CorruptEmbeddedDescriptionsAreRefused) {
    const std::vector<u8> good = SaveSample();
    const u32 dataStart = 12 + 16;
    const u32 dataBytes = u32(good.size()) - dataStart;
    const u32 typeInfo = Get32(good.data() + good.size() - 12);
    const u32 rootBlock = dataStart + typeInfo + 4;  // entries of 16 bytes, in image offsets
    auto entry = [&](u32 index, u32 word) { return rootBlock + index * 16 + word * 4; };
    struct Case {
        const char* what;
        u32 at;
        u32 value;
    } cases[] = {
        {"unknown kind", entry(0, 0), 99},
        {"element type outside the chunk", entry(1, 2), 0x7FFFFFF0},
        {"element type before the chunk", entry(1, 2), u32(-i32(dataBytes))},
        {"missing element type", entry(1, 2), 0},
        {"declared size differs", entry(9, 3), 5},
        // The inline array of leaves refers to the root block: a structure inside itself.
        {"inline cycle", entry(7, 2), u32(rootBlock - entry(7, 2))},
        {"empty array", entry(7, 3), 0},
        {"block offset past the end", u32(good.size() - 12), dataBytes},
        {"no zero before the block", rootBlock - 4, 1},
    };
    for (const Case& c : cases) {
        std::vector<u8> image = good;
        memcpy(image.data() + c.at, &c.value, 4);
        IPackFile* pack = PackFileCreateFromMemory(0, u32(image.size()), image.data());
        EXPECT_EQ(pack->LockChunk(ID_ROOT, 0, nullptr), nullptr) << c.what;
        // The registered description does not depend on the embedded one.
        pack->ApplyFilters(1, s_rootTable, nullptr);
        EXPECT_NE(pack->LockChunk(ID_ROOT, 0, nullptr), nullptr) << c.what;
        pack->UnlockChunk(ID_ROOT);
        pack->Release();
    }
}

TEST(PackfileTest, SharedArrayIsWrittenOnce) {
    struct Two {
        u32 countA;
        u32* a;
        u32 countB;
        u32* b;
    };
    static const PackTypeDef def[] = {
        {PACK_TYPE_VARIABLE_ARRAY, "a", PackTypeDword, 0},
        {PACK_TYPE_VARIABLE_ARRAY, "b", PackTypeDword, 0},
        {PACK_TYPE_END, "Two", nullptr, 16},
    };
    u32 values[4] = {1, 2, 3, 4};
    Two two{4, values, 4, values};
    const std::vector<u8> out = SaveChunk(def, &two, true);
    // 16-byte root, 16 bytes of values, a table of two pointers; no footer when stripped.
    ASSERT_EQ(out.size(), 12u + 16 + 16 + 16 + 12);
    const u8* data = out.data() + 28;
    EXPECT_EQ(Get32(out.data() + 24), 32u);           // pointer table offset
    EXPECT_EQ(Get32(data + 4) + 4, Get32(data + 12) + 12);  // both fields reach offset 16
    EXPECT_EQ(Get32(out.data() + 2) & 0xFFFF, 1u);    // stripped flag in the header
}

// An array, a shorter array and a pointer to the first element share one block: the
// writer places it once at its widest, whatever order the fields come in, and a locked
// chunk hands the three out as one block, so that an edit through one is seen through the
// others and SaveRoots writes one copy again.
TEST(PackfileTest, OverlappingArraysStayOneBlock) {
    using Float3 = float[3];
    struct Overlap {
        u32 countA;
        Float3* a;
        u32 countB;
        Float3* b;
        Float3* first;
    };
    static const PackTypeDef widestFirst[] = {
        {PACK_TYPE_VARIABLE_ARRAY, "a", PackTypeFloat3, 0},
        {PACK_TYPE_VARIABLE_ARRAY, "b", PackTypeFloat3, 0},
        {PACK_TYPE_POINTER, "first", PackTypeFloat3, 0},
        {PACK_TYPE_END, "Overlap", nullptr, 20},
    };
    // The same fields, the narrowest drained first.
    struct Reversed {
        Float3* first;
        u32 countB;
        Float3* b;
        u32 countA;
        Float3* a;
    };
    static const PackTypeDef narrowestFirst[] = {
        {PACK_TYPE_POINTER, "first", PackTypeFloat3, 0},
        {PACK_TYPE_VARIABLE_ARRAY, "b", PackTypeFloat3, 0},
        {PACK_TYPE_VARIABLE_ARRAY, "a", PackTypeFloat3, 0},
        {PACK_TYPE_END, "Overlap", nullptr, 20},
    };
    Float3 values[3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
    Overlap overlap{3, values, 2, values, values};
    Reversed reversed{values, 2, values, 3, values};
    struct Case {
        const char* what;
        const PackTypeDef* def;
        const void* data;
        size_t aAt, bAt, firstAt;  // host offsets of the fields
    } cases[] = {
        {"widest first", widestFirst, &overlap, offsetof(Overlap, a), offsetof(Overlap, b), offsetof(Overlap, first)},
        {"narrowest first", narrowestFirst, &reversed, offsetof(Reversed, a), offsetof(Reversed, b),
         offsetof(Reversed, first)},
    };
    // Stripped data: the 20-byte root, the three float3 once (36 bytes), a table of three
    // pointers (16 bytes).
    const u32 image = 12 + 16 + 20 + 36 + 16;
    for (const Case& c : cases) {
        const std::vector<u8> out = SaveChunk(c.def, c.data, true);
        ASSERT_EQ(out.size(), image) << c.what;

        static const PackChunkVersion versions[2][1] = {{{widestFirst, nullptr, 0}}, {{narrowestFirst, nullptr, 0}}};
        const PackChunkTable table[] = {{ID_DATA, 1, versions[c.def == narrowestFirst]}};
        IPackFile* pack = PackFileCreateFromMemory(0, u32(out.size()), out.data());
        pack->ApplyFilters(1, table, nullptr);
        u8* root = static_cast<u8*>(pack->LockChunk(ID_DATA, 0, nullptr));
        ASSERT_NE(root, nullptr) << c.what;
        Float3* a = LoadPtr<Float3>(root + c.aAt);
        EXPECT_EQ(LoadPtr<Float3>(root + c.bAt), a) << c.what;
        EXPECT_EQ(LoadPtr<Float3>(root + c.firstAt), a) << c.what;
        EXPECT_EQ(a[2][2], 9.0f) << c.what;
        a[1][0] = 40;
        pack->UnlockChunk(ID_DATA);
        PackChunkRoot roots[] = {{ID_DATA, 0, c.def}};
        TFArray<u8> saved;
        pack->SaveRoots(&saved, 1, roots);
        pack->Release();
        ASSERT_EQ(saved.Count(), image) << c.what;
        float edited;
        memcpy(&edited, saved.Ptr() + 12 + 16 + 20 + 12, 4);
        EXPECT_EQ(edited, 40.0f) << c.what;
    }
}

// After LockChunk a flat chunk whose host layout has padding is a converted copy: its
// edit reaches the file through SaveRoots and through Save alike, whether the chunk is
// still locked or not, and the chunk keeps its place in the order. A later edit reaches
// a later save.
TEST(PackfileTest, LockedPaddedFlatChunkSavesItsEdit) {
    Padded source{7, 0x01020304};
    u32 other = 0xAABBCCDD;
    IPackFile* writer = PackFileCreate(ROOT_TEST);
    writer->SetChunk(ID_DATA, 0, s_padded, &source);
    writer->SetChunk(ID_ROOT, 0, PackTypeDword, &other);
    TFArray<u8> out;
    writer->Save(&out);
    writer->Release();

    const struct Case {
        const char* what;
        bool roots;
        bool unlockFirst;
    } cases[] = {
        {"SaveRoots while locked", true, false},
        {"Save while locked", false, false},
        {"Save after unlocking", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IPackFile* pack = PackFileCreateFromMemory(0, out.Count(), out.Ptr());
        Padded* got = static_cast<Padded*>(pack->LockChunk(ID_DATA, 0, nullptr));
        ASSERT_NE(got, nullptr);
        got->value = 0x0A0B0C0D;
        if (c.unlockFirst)
            pack->UnlockChunk(ID_DATA);
        auto save = [&] {
            TFArray<u8> saved;
            PackChunkRoot roots[] = {{ID_DATA, 0, s_padded}};
            if (c.roots)
                pack->SaveRoots(&saved, 1, roots);
            else
                pack->Save(&saved);
            return Bytes(saved);
        };
        std::vector<u8> saved = save();
        EXPECT_EQ(got->value, 0x0A0B0C0Du);  // the copy stays the caller's
        got->value = 0x11223344;
        std::vector<u8> again = save();
        if (!c.unlockFirst)
            pack->UnlockChunk(ID_DATA);
        pack->Release();

        ASSERT_EQ(saved.size(), out.Count());
        EXPECT_EQ(Get32(saved.data() + 12), ID_DATA);  // still the first chunk
        EXPECT_EQ(saved[12 + 16], 7);
        EXPECT_EQ(Get32(saved.data() + 12 + 16 + 1), 0x0A0B0C0Du);
        EXPECT_EQ(Get32(again.data() + 12 + 16 + 1), 0x11223344u);
        // The rest of the image is the file's.
        EXPECT_EQ(std::vector<u8>(saved.begin() + 12 + 16 + 5, saved.end()),
                  std::vector<u8>(out.Ptr() + 12 + 16 + 5, out.Ptr() + out.Count()));
    }
}

// Every description the writer walks is checked against its declared size, nested ones
// too: the structure inline, the elements of a fixed array, the target of a pointer and
// the elements of a pointer array.
TEST(PackfileDeathTest, NestedDescriptionIsCheckedAgainstItsSize) {
    // Fields of 28 bytes declared as 24.
    static const PackTypeDef wrong[] = {
        {PACK_TYPE_FLOAT3, "a", nullptr, 0},
        {PACK_TYPE_FLOAT4, "b", nullptr, 0},
        {PACK_TYPE_END, "Wrong", nullptr, 24},
    };
    static const PackTypeDef inlineStruct[] = {{PACK_TYPE_STRUCT, "s", wrong, 0}, {PACK_TYPE_END, "Outer", nullptr, 0}};
    static const PackTypeDef fixedArray[] = {{PACK_TYPE_ARRAY, "s", wrong, 2}, {PACK_TYPE_END, "Outer", nullptr, 0}};
    static const PackTypeDef pointer[] = {{PACK_TYPE_POINTER, "s", wrong, 0}, {PACK_TYPE_END, "Outer", nullptr, 0}};
    static const PackTypeDef pointers[] = {{PACK_TYPE_POINTER_ARRAY, "s", wrong, 0},
                                           {PACK_TYPE_END, "Outer", nullptr, 0}};
    alignas(8) static float element[7] = {};
    static float* elementTable[1] = {element};
    struct {
        u32 count;
        float** table;
    } static pointerArray{1, elementTable};
    alignas(8) static float inlineData[14] = {};
    static float* pointerData = element;
    struct Case {
        const char* what;
        const PackTypeDef* def;
        const void* data;
    } cases[] = {
        {"structure", inlineStruct, inlineData},
        {"fixed array", fixedArray, inlineData},
        {"pointer", pointer, &pointerData},
        {"pointer array", pointers, &pointerArray},
    };
    for (const Case& c : cases) {
        EXPECT_ASSERT(PackFileCreate(ROOT_TEST)->SetChunk(ID_DATA, 0, c.def, c.data),
            "PackTypeDef 'Wrong' is actually 24 bytes but type definition is 28 bytes(.|\n)*"
            "!def->arrayCount \\|\\| def->arrayCount == size")
            << c.what;
    }
}

// Blocks that several fields share are reversed once: a wide string two fields point at,
// and an array whose elements a shorter array reaches first.
TEST(PackfileTest, EndianSwapReversesSharedBlocksOnce) {
    struct Shared {
        const wchar* title;
        const wchar* again;
        u32 countB;
        u32* b;
        u32 countA;
        u32* a;
    };
    static const PackTypeDef def[] = {
        {PACK_TYPE_WSTRING, "title", nullptr, 0},
        {PACK_TYPE_WSTRING, "again", nullptr, 0},
        {PACK_TYPE_VARIABLE_ARRAY, "b", PackTypeDword, 0},
        {PACK_TYPE_VARIABLE_ARRAY, "a", PackTypeDword, 0},
        {PACK_TYPE_END, "Shared", nullptr, 24},
    };
    static const PackChunkVersion versions[] = {{def, nullptr, 0}};
    static const PackChunkTable table[] = {{ID_DATA, 1, versions}};
    u32 values[3] = {0x01020304, 0x05060708, 0x090A0B0C};
    Shared shared{u"AB", nullptr, 2, values, 3, values};
    shared.again = shared.title;
    std::vector<u8> out = SaveChunk(def, &shared);
    PackFileEndianSwap(1, u32(out.size()), out.data(), 1, table);
    // The 24-byte root, the string at 24 (6 bytes), the values at 32 (aligned).
    const u8* data = out.data() + 12 + 16;
    const u8 title[6] = {0, 'A', 0, 'B', 0, 0};
    EXPECT_EQ(0, memcmp(data + 24, title, 6));
    EXPECT_EQ(Get32(data + 32), 0x04030201u);
    EXPECT_EQ(Get32(data + 36), 0x08070605u);
    EXPECT_EQ(Get32(data + 40), 0x0C0B0A09u);
}

TEST(PackfileTest, VersionZeroChunkGainsAZeroedArray) {
    struct V0 {
        u32 count;
        float (*positions)[3];
    };
    struct V1 {
        u32 count;
        float (*positions)[3];
        u32 extraCount;
        u32* extra;
    };
    static const PackTypeDef v0[] = {
        {PACK_TYPE_VARIABLE_ARRAY, "positions", PackTypeFloat3, 0},
        {PACK_TYPE_END, "MeshV0", nullptr, 8},
    };
    static const PackTypeDef v1[] = {
        {PACK_TYPE_VARIABLE_ARRAY, "positions", PackTypeFloat3, 0},
        {PACK_TYPE_VARIABLE_ARRAY, "extra", PackTypeDword, 0},
        {PACK_TYPE_END, "MeshV1", nullptr, 16},
    };
    static const PackChunkVersion versions[] = {{v0, nullptr, 0}, {v1, nullptr, 0}};
    static const PackChunkTable table[] = {{PACK_FOURCC('M', 'E', 'S', 'H'), 2, versions}};
    float points[2][3] = {{1, 2, 3}, {4, 5, 6}};
    V0 old{2, points};
    IPackFile* writer = PackFileCreate(PACK_FOURCC('M', 'E', 'S', 'H'));
    writer->SetChunk(table[0].id, 0, v0, &old);
    TFArray<u8> image;
    writer->Save(&image);
    writer->Release();

    IPackFile* pack = PackFileCreateFromMemory(0, image.Count(), image.Ptr());
    EXPECT_TRUE(pack->ApplyFilters(1, table, nullptr));
    const V1* mesh = static_cast<const V1*>(pack->LockChunk(table[0].id, 1, nullptr));
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->count, 2u);
    EXPECT_EQ(mesh->positions[1][2], 6.0f);
    EXPECT_EQ(mesh->extraCount, 0u);
    EXPECT_EQ(mesh->extra, nullptr);
    pack->UnlockChunk(table[0].id);
    pack->Release();
}

// A filter refuses data its description accepts: the chunk goes, the others stay.
TEST(PackfileTest, RefusingFilterRemovesTheChunk) {
    static const PackTypeDef def[] = {
        {PACK_TYPE_DWORD, "value", nullptr, 0},
        {PACK_TYPE_END, "Value", nullptr, 4},
    };
    // Refuses odd values, and doubles even ones.
    static const PackFilterFunc filter = [](void*, const void* oldData, void* newData, CTempHeap*) {
        u32 value = *static_cast<const u32*>(oldData);
        *static_cast<u32*>(newData) = value * 2;
        return value % 2 == 0;
    };
    static const PackChunkVersion versions[] = {{def, nullptr, 0}, {def, filter, 0}};
    static const PackChunkTable table[] = {{ID_DATA, 2, versions}, {ID_ROOT, 2, versions}};
    u32 even = 4, odd = 5;
    IPackFile* writer = PackFileCreate(ROOT_TEST);
    writer->SetChunk(ID_DATA, 0, def, &odd);
    writer->SetChunk(ID_ROOT, 0, def, &even);
    TFArray<u8> image;
    writer->Save(&image);
    writer->Release();

    IPackFile* pack = PackFileCreateFromMemory(0, image.Count(), image.Ptr());
    pack->ApplyFilters(2, table, nullptr);
    TFArray<u32> ids;
    pack->GetChunkIds(&ids);
    ASSERT_EQ(ids.Count(), 1u);
    EXPECT_EQ(ids[0], ID_ROOT);
    const u32* value = static_cast<const u32*>(pack->LockChunk(ID_ROOT, 1, nullptr));
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(*value, 8u);
    pack->UnlockChunk(ID_ROOT);
    TFArray<u8> saved;  // Save checks its byte count against the chunks it writes
    pack->Save(&saved);
    pack->Release();
    IPackFile* again = PackFileCreateFromMemory(0, saved.Count(), saved.Ptr());
    ids.SetCount(0);
    again->GetChunkIds(&ids);
    EXPECT_EQ(ids.Count(), 1u);
    again->Release();
}

u32 ResolveToSeven(const wchar*) { return 7; }

TEST(PackfileTest, StrippingRecordsIdPathsAndRefusesDependencies) {
    std::vector<u8> image = SaveSample();
    TFArray<wchar> names;
    ASSERT_TRUE(PackFileGetDependencies(u"dir\\a.pack", u32(image.size()), image.data(), &names));
    EXPECT_EQ(std::u16string(names.Ptr(), names.Count()), std::u16string(u"tex\\stone.dds", 14));

    TFArray<u8> stripped;
    ASSERT_TRUE(PackFileConvert(u"dir\\a.pack", u32(image.size()), image.data(), &stripped, 0, ResolveToSeven, 1,
                                s_rootTable));
    EXPECT_EQ(stripped[2] & 1, 1);
    EXPECT_NE(Get32(stripped.Ptr() + stripped.Count() - 4), PACK_FOOTER_TAG);
    IPackFile* pack = PackFileCreateFromMemory(0, stripped.Count(), stripped.Ptr());
    pack->ApplyFilters(1, s_rootTable, nullptr);
    const Root* root = static_cast<const Root*>(pack->LockChunk(ID_ROOT, 0, nullptr));
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(std::u16string(root->texture), std::u16string(u"\x0106\x0100"));
    pack->UnlockChunk(ID_ROOT);
    pack->Release();
    names.SetCount(0);
    EXPECT_FALSE(PackFileGetDependencies(u"dir\\a.pack", stripped.Count(), stripped.Ptr(), &names));
    EXPECT_FALSE(PackFileGetDependencies(u"x", 0, nullptr, &names));
}

// The dependency names run from the chunk's name table to its pointer table: a pointer
// table placed at or before the names leaves none, one inside the first name cuts it.
TEST(PackfileTest, DependencyNamesEndAtThePointerTable) {
    const std::vector<u8> good = SaveSample();
    const u32 dataStart = 12 + 16;
    const u32 dataBytes = Get32(good.data() + 16) - 8;
    const u32 names = Get32(good.data() + dataStart + dataBytes - 16);
    ASSERT_NE(names, 0u);
    const struct {
        u32 pointerTable;
        std::u16string expected;
    } cases[] = {
        {names, u""},
        {names - 4, u""},
        {names + 6, std::u16string(u"tex", 4)},
    };
    for (const auto& c : cases) {
        std::vector<u8> image = good;
        memcpy(image.data() + 24, &c.pointerTable, 4);
        TFArray<wchar> out;
        EXPECT_TRUE(PackFileGetDependencies(u"dir\\a.pack", u32(image.size()), image.data(), &out));
        EXPECT_EQ(std::u16string(out.Ptr(), out.Count()), c.expected) << c.pointerTable;
    }
}

// Removing a chunk takes it out of the ids, and of what Save writes (Save checks its
// byte count against the chunks it writes); an id the pack lacks is passed over.
TEST(PackfileTest, RemovedChunksAreGoneFromTheIdsAndTheSavedImage) {
    Sample sample;
    IPackFile* pack = PackFileCreate(ROOT_TEST);
    pack->SetChunk(ID_ROOT, 0, s_root, &sample.root);
    pack->SetChunk(ID_DATA, 0, s_root, &sample.root);
    TFArray<u8> both;
    pack->Save(&both);
    pack->RemoveChunk(ID_DATA);
    pack->RemoveChunk(PACK_FOURCC('N', 'O', 'N', 'E'));
    TFArray<u32> ids;
    pack->GetChunkIds(&ids);
    ASSERT_EQ(ids.Count(), 1u);
    EXPECT_EQ(ids[0], ID_ROOT);
    TFArray<u8> one;
    pack->Save(&one);
    pack->Release();
    EXPECT_LT(one.Count(), both.Count());
    EXPECT_EQ(Bytes(one), SaveSample());
}

void MapToMoss(const wchar*, wchar* dest) { std::char_traits<wchar>::copy(dest, u"tex\\moss.dds", 13); }

// Converting an image rewrites its chunks with every file name mapped; an image that is
// none is refused.
TEST(PackfileTest, ConvertingDataMapsFileNames) {
    std::vector<u8> image = SaveSample();
    TFArray<u8> converted;
    ASSERT_TRUE(
        PackFileConvertData(u"a.pack", u32(image.size()), image.data(), &converted, MapToMoss, 1, s_rootTable));
    IPackFile* pack = PackFileCreateFromMemory(0, converted.Count(), converted.Ptr());
    ASSERT_NE(pack, nullptr);
    pack->ApplyFilters(1, s_rootTable, nullptr);
    const Root* root = static_cast<const Root*>(pack->LockChunk(ID_ROOT, 0, nullptr));
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(std::u16string(root->texture), u"tex\\moss.dds");
    pack->UnlockChunk(ID_ROOT);
    pack->Release();
    const u8 junk[3] = {1, 2, 3};
    EXPECT_FALSE(PackFileConvertData(u"junk.pack", sizeof(junk), junk, &converted, MapToMoss, 1, s_rootTable));
}

// Malformed chunks give null, never a read or write outside the data.
TEST(PackfileTest, CorruptChunksLockToNull) {
    std::vector<u8> good = SaveSample(true);
    const u32 dataStart = 12 + 16;
    u32 pointerTable = Get32(good.data() + 24);
    struct Case {
        const char* what;
        u32 at;
        u32 value;
    } cases[] = {
        {"table offset past the end", 24, 0xFFFFFFF0},
        {"table count too large", dataStart + pointerTable, 0x40000000},
        {"listed offset outside", dataStart + pointerTable + 4, 0x7FFFFFF0},
        {"pointer target outside", dataStart + 5, 0x00100000},
        {"array count too large", dataStart + 1, 0x01000000},
    };
    for (const Case& c : cases) {
        std::vector<u8> image = good;
        memcpy(image.data() + c.at, &c.value, 4);
        IPackFile* pack = PackFileCreateFromMemory(0, u32(image.size()), image.data());
        pack->ApplyFilters(1, s_rootTable, nullptr);
        EXPECT_EQ(pack->LockChunk(ID_ROOT, 0, nullptr), nullptr) << c.what;
        pack->Release();
    }
    // A chunk header size above its size, or below 12, drops that chunk only.
    for (u16 headerSize : {u16(40), u16(4)}) {
        std::vector<u8> image = Header();
        Chunk12(image, ID_ROOT, 0, {1, 2, 3, 4});
        image[12 + 10] = u8(headerSize);
        Chunk12(image, ID_DATA, 0, {5, 6, 7, 8});
        IPackFile* pack = PackFileCreateFromMemory(0, u32(image.size()), image.data());
        TFArray<u32> ids;
        pack->GetChunkIds(&ids);
        ASSERT_EQ(ids.Count(), 1u);
        EXPECT_EQ(ids[0], ID_DATA);
        pack->Release();
    }
}

TEST(PackfileTest, EndianSwapReversesHeaderAndValues) {
    struct Shared {
        u32 countA;
        Leaf* a;
        u32 countB;
        Leaf* b;
    };
    static const PackTypeDef def[] = {
        {PACK_TYPE_VARIABLE_ARRAY, "a", s_leaf, 0},
        {PACK_TYPE_VARIABLE_ARRAY, "b", s_leaf, 0},
        {PACK_TYPE_END, "Shared", nullptr, 16},
    };
    static const PackChunkVersion versions[] = {{def, nullptr, 0}};
    static const PackChunkTable table[] = {{ID_DATA, 1, versions}};
    Leaf leaf{7, "x"};
    Shared shared{1, &leaf, 1, &leaf};
    const std::vector<u8> image = SaveChunk(def, &shared);
    std::vector<u8> copy = image;
    EXPECT_EQ(PackFileEndianSwap(0, u32(copy.size()), copy.data(), 1, table), 1u);
    EXPECT_EQ(copy, image);
    PackFileEndianSwap(1, u32(copy.size()), copy.data(), 1, table);
    const u8 header[12] = {0x46, 0x50, 0x00, 0x02, 0, 0, 0, 12, 'T', 'S', 'E', 'T'};
    EXPECT_EQ(0, memcmp(copy.data(), header, 12));
    EXPECT_EQ(Get32(copy.data() + 12), PACK_FOURCC('A', 'T', 'A', 'D'));
    // The leaf both arrays share is reversed once: 7 becomes 0x07000000.
    const u8* data = copy.data() + 28;
    EXPECT_EQ(Get32(data + 16), 0x07000000u);
    EXPECT_EQ(Get32(data), 0x01000000u);
}

// A reversed image comes back: counts, pointers, shared leaves and id paths each once.
TEST(PackfileTest, EndianSwapOfAReversedImageRestoresIt) {
    struct Named {
        u32 leafCount;
        Leaf** leaves;
        const wchar* texture;
        const wchar* title;
    };
    static const PackTypeDef def[] = {
        {PACK_TYPE_POINTER_ARRAY, "leaves", s_leaf, 0},
        {PACK_TYPE_FILENAME, "texture", nullptr, 0},
        {PACK_TYPE_WSTRING, "title", nullptr, 0},
        {PACK_TYPE_END, "Named", nullptr, 16},
    };
    static const PackChunkVersion versions[] = {{def, nullptr, 0}};
    static const PackChunkTable table[] = {{ID_DATA, 1, versions}};
    Leaf leaf{0x01020304, "x"};
    Leaf* leaves[2] = {&leaf, &leaf};
    Named named{2, leaves, u"tex\\stone.dds", u"Title"};
    const std::vector<u8> out = SaveChunk(def, &named);
    TFArray<u8> stripped;  // the texture becomes an id path
    ASSERT_TRUE(PackFileConvert(u"a.pack", u32(out.size()), out.data(), &stripped, 0, ResolveToSeven, 1, table));
    std::vector<u8> image = Bytes(stripped);
    std::vector<u8> copy = image;
    PackFileEndianSwap(1, u32(copy.size()), copy.data(), 1, table);
    EXPECT_NE(copy, image);
    PackFileEndianSwap(1, u32(copy.size()), copy.data(), 1, table);
    EXPECT_EQ(copy, image);
}

}  // namespace

#ifdef CORVANE_SEED_WRITER
// The fuzz target's seeds: a whole image, one cut in its header, one cut in its chunk, and
// a stripped image.
void WriteSeeds() {
    std::vector<u8> image = SaveSample();
    SeedWrite("valid.pack", image.data(), image.size());
    SeedWrite("truncated-header.pack", image.data(), 10);
    SeedWrite("truncated-chunk.pack", image.data(), image.size() / 2);
    std::vector<u8> stripped = SaveSample(true);
    SeedWrite("stripped.pack", stripped.data(), stripped.size());
}
#endif
