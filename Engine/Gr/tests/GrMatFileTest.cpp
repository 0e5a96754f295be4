// Compiled materials from files (behind the in-memory opener, whose held reads stand for
// reads still running) and from memory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/Standalone/TestMain/SeedWriter.h"
#include "Engine/Gr/Cmat/Cmat.h"
#include "Engine/Gr/GrBuildTexture.h"
#include "Engine/Gr/Img/ImgFmt.h"
#include "Engine/Gr/GrMatFile.h"
#include "Engine/Gr/tests/GrTexFixture.h"
#include "Engine/Gr/tests/GrTexMemFiles.h"
#include "Services/Packfile/Packfile.h"

namespace {

using textest::MemOpener;
using textest::s_errors;

// A compiled image: GRMT as given and one GRSN layer (load, set 0, slot 0) unless none.
std::vector<u8> Image(const CmatGr& gr, bool withGrsn = true) {
    // Each count in sn is followed by a pointer to its array, and these single locals are the
    // arrays, so they have to stay in scope until Save has run.
    u32 op = 0, set = 0, transform = 0, flags = 0, layer = 0;
    CmatGrShaderNormal sn = {1, 1, &op, 1, &set, 1, &transform, 1, &flags, 1, &layer};
    IPackFile* pack = PackFileCreate(CMAT_ROOT_TYPE);
    pack->SetChunk(CMAT_CHUNK_GRMT, CMAT_GRMT_VERSION, CmatGrType, &gr);
    if (withGrsn)
        pack->SetChunk(CMAT_CHUNK_GRSN, CMAT_GRSN_VERSION, CmatGrShaderNormalType, &sn);
    TFArray<u8> out;
    pack->Save(&out);
    pack->Release();
    // The bytes are copied into a vector because out is destroyed when the function returns.
    return std::vector<u8>(out.Ptr(), out.Ptr() + out.Count());
}

// One texture, one coordinate set, file sort class 2 (sort order 3).
CmatGr Grmt(u8 texCount = 1, u8 sortOrder = 2, u8 sortTri = 0, u32 flags = 0) {
    // The last four numbers are the texture masks. Index 2 (0x3) and index 3 (0x7) differ from
    // each other and from the first two, so a test reading one of them back notices a wrong index.
    return CmatGr{1, texCount, 0, sortOrder, sortTri, flags, 0, {0x1, 0x1, 0x3, 0x7}};
}

// Materials go through Keep so that TearDown can close whatever a test leaves open. Files are
// registered by name in the in-memory opener before a material asks for them.
class GrMatFileTest : public textest::GrTexTest {
protected:
    void TearDown() override {
        for (HGrMaterial material : m_materials)
            HandleClose(material);
        // The opener is shared between tests, so a file left here could be found by name in the
        // next one.
        MemOpener().m_files.clear();
        textest::GrTexTest::TearDown();
    }
    // The map entry owns the file. The returned reference stays good until TearDown clears the map
    // or the same name is registered again, which lets a test read the open count after the
    // material calls.
    textest::MemFile& File(const std::u16string& name, const std::vector<u8>& bytes, bool held = false) {
        auto file = std::make_shared<textest::MemFile>();
        file->bytes = bytes;
        file->held = held;
        MemOpener().m_files[name] = file;
        return *file;
    }
    // A null handle is passed through without being recorded, so a refused creation leaves
    // TearDown nothing to close.
    HGrMaterial Keep(HGrMaterial material) {
        if (material)
            m_materials.push_back(material);
        return material;
    }
    HGrMaterial FromFile(const wchar* name, std::vector<HGrTexture> textures, u32 flags = 0, u32 sortOrder = 0) {
        return Keep(GrMaterialCreateFromFile(name, u32(textures.size()), textures.data(), flags, sortOrder));
    }
    HGrMaterial FromData(const std::vector<u8>& image, std::vector<HGrTexture> textures, u32 flags = 0,
                         u32 sortOrder = 0) {
        return Keep(GrMaterialCreateFromData(u32(image.size()), image.data(), u32(textures.size()), textures.data(),
                                             flags, sortOrder));
    }
    // The qualified name is needed because the material Keep above hides the base class's Keep for
    // textures.
    HGrTexture White() { return textest::GrTexTest::Keep(GrBuildColorTexture(0xFFFFFFFF, 0)); }
    static CIGrMaterial* Mat(HGrMaterial material) {
        return static_cast<CIGrMaterial*>(HandleGetObject(material, GR_MATERIAL_KEY));
    }
    // The cast is unchecked. It holds for materials made from a compiled file or image, whose
    // shader is a CIGrShaderBinary, and not for layer materials.
    static CIGrShaderData* Data(HGrMaterial material) {
        return static_cast<CIGrShaderBinary*>(Mat(material)->m_shader)->m_data;
    }

    std::vector<HGrMaterial> m_materials;
};

TEST_F(GrMatFileTest, OneNameIsReadOnceUntilItsLastMaterialGoes) {
    HGrTexture white = White();
    textest::MemFile& file = File(u"mat/a.cmat2", Image(Grmt()));
    File(u"mat/A.cmat2", Image(Grmt()));
    HGrMaterial a = FromFile(u"mat/a.cmat2", {white});
    HGrMaterial b = FromFile(u"mat/a.cmat2", {white});
    ASSERT_TRUE(a && b);
    EXPECT_EQ(Mat(a), Mat(b));
    // Two requests and one open: the second joined the entry that the first had made.
    EXPECT_EQ(file.opens, 1u);
    EXPECT_TRUE(IGrMaterialIsValid(Mat(a)));

    // Names are compared as given: another case is another file entry and another read.
    HGrMaterial upper = FromFile(u"mat/A.cmat2", {white});
    EXPECT_NE(Data(upper), Data(a));
    EXPECT_EQ(MemOpener().m_files[u"mat/A.cmat2"]->opens, 1u);

    // With the last handle gone, the entry goes with its data: the next request reads again.
    for (HGrMaterial material : m_materials)
        HandleClose(material);
    // The handles were closed just above, so the list is emptied or TearDown would close them a
    // second time.
    m_materials.clear();
    HGrMaterial again = FromFile(u"mat/a.cmat2", {white});
    ASSERT_TRUE(again);
    EXPECT_EQ(file.opens, 2u);
    EXPECT_TRUE(s_errors.empty());
}

TEST_F(GrMatFileTest, MissingFileAndTooFewTexturesMakeInvalidMaterials) {
    HGrTexture white = White();
    // A missing file still yields a handle. The failure is reported once at creation and once more
    // when validity is asked for, so the messages are cleared in between and compared separately.
    HGrMaterial missing = FromFile(u"mat/none.cmat2", {white});
    ASSERT_TRUE(missing);
    EXPECT_EQ(s_errors, std::vector<std::u16string>{u"Material 'mat/none.cmat2' file not found"});
    s_errors.clear();
    EXPECT_FALSE(IGrMaterialIsValid(Mat(missing)));
    EXPECT_EQ(s_errors, std::vector<std::u16string>{
                            u"Failed to load material from file 'mat/none.cmat2': the file could not be opened"});

    // Three textures needed, two given: invalid, with one line naming the first missing (by
    // its slot: a run-time file keeps no texture names).
    s_errors.clear();
    // With three textures needed and two given, slots 0 and 1 are filled, so the message names
    // index 2.
    File(u"mat/three.cmat2", Image(Grmt(3)));
    HGrMaterial three = FromFile(u"mat/three.cmat2", {white, white});
    EXPECT_FALSE(IGrMaterialIsValid(Mat(three)));
    EXPECT_EQ(s_errors, std::vector<std::u16string>{u"Material 'mat/three.cmat2' draws nothing: no texture was given "
                                                    u"for its sampler texture 2 (2 of 3 given)"});
    s_errors.clear();

    // A short file reads as no data.
    File(u"mat/short.cmat2", {0x43});
    HGrMaterial shortFile = FromFile(u"mat/short.cmat2", {white});
    EXPECT_FALSE(IGrMaterialIsValid(Mat(shortFile)));
    // The list is not cleared between creating the material and asking for its validity, so both
    // messages are compared together in the order they were raised.
    EXPECT_EQ(s_errors, (std::vector<std::u16string>{
                            u"Failed to load material from 'mat/short.cmat2': No or insufficient data",
                            u"Failed to load material from file 'mat/short.cmat2'"}));
}

TEST_F(GrMatFileTest, ArchiveNamesWaitSilentlyAndUnknownFillsAreReported) {
    HGrTexture white = White();
    // An archive file id whose file is not there yet: no message, the entry waits.
    const std::u16string archiveName = textest::CMemOpener::ArchivePath(77, 0);
    HGrMaterial waiting = FromFile(archiveName.c_str(), {white});
    ASSERT_TRUE(waiting);
    EXPECT_TRUE(s_errors.empty());
    // The data is still attached to its file entry, so an absent archive file counts as pending
    // and not as failed.
    EXPECT_NE(Data(waiting)->m_file, nullptr);

    const std::vector<u8> image = Image(Grmt());
    // No material in this test asked for id 78, so the fill finds no entry to complete.
    IGrMaterialFillDeferred(78, u32(image.size()), image.data());
    EXPECT_EQ(s_errors,
              std::vector<std::u16string>{u"IGrMaterialFillDeferred(): Material data not found for completed fill"});
}

// A material made from a file id waits, without a message, for the id's deferred fill;
// one id is one material, another id another.
TEST_F(GrMatFileTest, FileIdMaterialWaitsForItsDeferredFill) {
    HGrTexture white = White();
    HGrMaterial byId = Keep(GrMaterialCreateFromFileId(77, 1, &white, 0, 0));
    ASSERT_TRUE(byId);
    EXPECT_EQ(Mat(byId), Mat(Keep(GrMaterialCreateFromFileId(77, 1, &white, 0, 0))));
    EXPECT_NE(Mat(byId), Mat(Keep(GrMaterialCreateFromFileId(78, 1, &white, 0, 0))));
    // Nothing has arrived for either id, so the update must leave both waiting without a message.
    IGrMaterialFileUpdate();
    EXPECT_TRUE(s_errors.empty());

    // File sort class 4 becomes order 7. The request passed 0, so the 7 read back below comes from
    // the filled data.
    const std::vector<u8> image = Image(Grmt(1, 4));
    IGrMaterialFillDeferred(77, u32(image.size()), image.data());
    EXPECT_TRUE(IGrMaterialIsValid(Mat(byId)));
    EXPECT_EQ(IGrMaterialGetDrawInfo(Mat(byId)).sortOrder, 7);
    EXPECT_TRUE(s_errors.empty());
    // One texture is announced but the array is null, so no handle comes back and there is nothing
    // to keep. The messages were compared before this call.
    EXPECT_FALSE(GrMaterialCreateFromFileId(79, 1, nullptr, 0, 0));  // refusals as by name
}

TEST_F(GrMatFileTest, DrawInformationWaitsForTheReadAndTakesTheFilesSortOrder) {
    HGrTexture white = White();
    File(u"mat/held.cmat2", Image(Grmt(1, 4)), true);  // file sort class 4: order 7
    HGrMaterial byFile = FromFile(u"mat/held.cmat2", {white});
    // An order given in the request wins over the file's: this material keeps 12, while the one
    // above passed 0 and takes 7.
    HGrMaterial asked = FromFile(u"mat/held.cmat2", {white}, 0, 12);
    IGrMaterialFileUpdate();  // the read is still held: nothing to finish
    // This has to be checked before the draw information is asked for, because that call completes
    // the held read.
    EXPECT_FALSE(Mat(byFile)->m_loaded);
    EXPECT_EQ(IGrMaterialGetDrawInfo(Mat(byFile)).sortOrder, 7);
    EXPECT_EQ(IGrMaterialGetDrawInfo(Mat(asked)).sortOrder, 12);
    EXPECT_EQ(IGrMaterialGetTexArrayRange(Mat(byFile)), 1u);
    // 0x3 is entry 2 of the masks that Grmt writes into the image.
    EXPECT_EQ(Mat(byFile)->m_shader->GetTextureMask(2), 0x3u);
}

TEST_F(GrMatFileTest, LoadedFlagsGiveAnEqualRequestItsOwnMaterialWithoutARead) {
    HGrTexture white = White();
    textest::MemFile& file = File(u"mat/sorted.cmat2", Image(Grmt(1, 2, 2, CMAT_SHADER_FLAG_DISABLE_SHADOWS)));
    HGrMaterial first = FromFile(u"mat/sorted.cmat2", {white});
    // The request passed no flags, so both bits come from the file: triangle sort 2 gives
    // 0x100000, and the shadow flag its material flag. The call stands before the second request
    // because loading is what changes the first material's flags.
    const GrMaterialDrawInfo info = IGrMaterialGetDrawInfo(Mat(first));
    EXPECT_EQ(info.materialFlags, 0x100000u | GR_MATERIAL_DISABLE_SHADOWS);
    HGrMaterial second = FromFile(u"mat/sorted.cmat2", {white});
    // The second request asks for flags 0, which the first material no longer has, so it gets a
    // material of its own over the data already read.
    EXPECT_NE(Mat(second), Mat(first));
    EXPECT_EQ(Data(second), Data(first));
    EXPECT_EQ(IGrMaterialGetDrawInfo(Mat(second)).materialFlags, info.materialFlags);
    EXPECT_EQ(file.opens, 1u);
}

TEST_F(GrMatFileTest, ByteIdenticalImagesShareTheirData) {
    HGrTexture white = White();
    const std::vector<u8> image = Image(Grmt());
    // A second buffer with the same bytes, so a match has to come from the contents and not from
    // the address.
    const std::vector<u8> copy = image;
    HGrMaterial a = FromData(image, {white});
    // The differing flag keeps the two materials apart, so what they share below is the image data
    // alone.
    HGrMaterial b = FromData(copy, {white}, 0x1);
    ASSERT_TRUE(a && b);
    EXPECT_NE(Mat(a), Mat(b));
    EXPECT_EQ(Data(a), Data(b));
    EXPECT_TRUE(Mat(a)->m_loaded);
    EXPECT_EQ(Data(a)->m_pack, Data(b)->m_pack);
    EXPECT_NE(Data(a)->m_pack, nullptr);
}

TEST_F(GrMatFileTest, ScriptArgumentsAreRefused) {
    HGrTexture white = White();
    const std::vector<u8> image = Image(Grmt());
    const HGrTexture none = nullptr;
    // A braced list is evaluated from first to last, so the messages arrive in the order of the
    // cases and can be matched by index.
    struct Case {
        HGrMaterial material;
        const char16_t* line;
    } cases[] = {
        {GrMaterialCreateFromFile(nullptr, 1, &white, 0, 0), u"GrMaterialCreateFromFile: filename"},
        {GrMaterialCreateFromData(0, image.data(), 1, &white, 0, 0), u"GrMaterialCreateFromData: bytes && data"},
        {GrMaterialCreateFromData(u32(image.size()), image.data(), 1, &none, 0, 0),
         u"GrMaterialCreateFromData: texturePtr[index]"},
        {GrMaterialCreateFromData(u32(image.size()), image.data(), 1, &white, 0, 17),
         u"GrMaterialCreateFromData: sortOrder < GR_SORTS"},
        {GrMaterialCreateFromData(u32(image.size()), image.data(), 1, &white, 0x80, 0),
         u"GrMaterialCreateFromData: !(materialFlags & invalidFlags)"},
    };
    for (const Case& c : cases) {
        // The first 20 characters label a failure; every line in the table is longer than that.
        EXPECT_EQ(c.material, nullptr) << std::string(c.line, c.line + 20);
    }
    // Each refusal reports exactly one line. The assertion also keeps the indexing below in range.
    ASSERT_EQ(s_errors.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(s_errors[i], cases[i].line);
}

TEST_F(GrMatFileTest, CompiledPassesAndBinaryDataReachTheBackEnd) {
    HGrTexture white = White();
    HGrMaterial material = FromData(Image(Grmt()), {white});
    const GrMaterialDrawInfo info = IGrMaterialGetDrawInfo(Mat(material));
    EXPECT_EQ(DdiShaderIsBinary(i32(info.shaderId)), 1);
    // On the way in this is the room in stages, on the way out the number of records written.
    u32 counts[1] = {GR_STAGE_MAX_RECORDS};
    GrDdiStage stages[GR_STAGE_MAX_RECORDS];
    u32 flags = 0;
    i32 last = 0;
    EXPECT_EQ(DdiShaderGetPass(i32(info.shaderId), 0, counts, stages, &flags, &last), 1);
    // The single GRSN layer comes back as two records.
    EXPECT_EQ(counts[0], 2u);
    EXPECT_EQ(last, 1);
    EXPECT_EQ(stages[0].argFlags, 0x1u);
    EXPECT_EQ(stages[0].texLayer, 0);
    // No DX9S in this image: no data, and the flags still come back.
    flags = 0;
    // The flags were zeroed first, so a match below shows that the call wrote them even though it
    // returns null.
    EXPECT_EQ(DdiShaderGetBinaryData(i32(info.shaderId), CMAT_CHUNK_DX9S, CMAT_DX9S_VERSION, &flags), nullptr);
    EXPECT_EQ(flags, info.shaderFlags);

    // Without GRSN the pass is the fallback.
    HGrMaterial bare = FromData(Image(Grmt(), false), {white});
    const i32 bareId = i32(IGrMaterialGetDrawInfo(Mat(bare)).shaderId);
    // The earlier call left 2 here, so the full room has to be set again.
    counts[0] = GR_STAGE_MAX_RECORDS;
    EXPECT_EQ(DdiShaderGetPass(bareId, 0, counts, stages, &flags, &last), 0);
    EXPECT_EQ(counts[0], 2u);
}

TEST(GrMatFileReadGrmt, RangesSortOrdersAndFlags) {
    auto* data = new CIGrShaderData;
    auto* binary = new CIGrShaderBinary(data, 0, 0);
    binary->AddRef();
    CIGrShaderBinary& shader = *binary;
    u32 flags, sort, texCount, transforms, sortTri;
    CmatGr gr = Grmt();
    // A coordinate set range of 9 is refused, and so is a null chunk.
    gr.texArrayRange = 9;
    EXPECT_FALSE(shader.ReadGrmt(&gr, &flags, &sort, &texCount, &transforms, &sortTri));
    EXPECT_FALSE(shader.ReadGrmt(nullptr, &flags, &sort, &texCount, &transforms, &sortTri));

    // The index is the file's sort class and the value the resulting order: class 4 gives 7, class
    // 5 gives 5, and the last two classes fall back to 2.
    const u32 sorts[] = {1, 2, 3, 4, 7, 5, 6, 10, 11, 15, 16, 9, 2, 2};
    for (u8 s = 0; s < std::size(sorts); ++s) {
        gr = Grmt(1, s);
        ASSERT_TRUE(shader.ReadGrmt(&gr, &flags, &sort, &texCount, &transforms, &sortTri));
        EXPECT_EQ(sort, sorts[s]) << int(s);
        // Order 1 alone brings a shader flag with it, 0x800.
        EXPECT_EQ(flags, sorts[s] == 1 ? 0x800u : 0u) << int(s);
    }
    const struct {
        u32 file, shader;
    } bits[] = {{0x1, 0x1000},    {0x2, 0x10000},  {0x4, 0x20000}, {0x8, 0xC0000},
                {0x10, 0x4000000}, {0x20, 0x4000}, {0x40, 0x40000}, {0x80, 0x1000000}, {0x300, 0}};
    // Order 2 adds no flag of its own, so the result shows the file bit alone. Bit 0x8 sets two
    // shader bits, and 0x300 sets none.
    for (const auto& bit : bits) {
        gr = Grmt(1, 1 /* order 2 */, 0, bit.file);
        ASSERT_TRUE(shader.ReadGrmt(&gr, &flags, &sort, &texCount, &transforms, &sortTri));
        EXPECT_EQ(flags, bit.shader) << bit.file;
    }
    // The masks are read before the release because the test holds no reference of its own to
    // data.
    EXPECT_EQ(data->m_textureMasks[3], 0x7u);
    binary->Release();
}

TEST(GrMatFileTexFlags, FileLayerFlags) {
    // A kept source bit moves up by one place while op argument bits 0x1 and 0x2 stay: 0x1 | 0x4
    // becomes 0x1 | 0x8. Two op arguments or two sources cancel each other, and whatever then
    // lacks its partner is dropped too.
    const struct {
        u32 file, engine;
    } cases[] = {
        {0x1 | 0x4, 0x1 | 0x8},         // add the constant colour
        {0x1 | 0x200000 | 0x4, 0},      // two op arguments: both go, then the orphaned source
        {0x2 | 0x4 | 0x10, 0},          // constant and diffuse colour both go, then the op argument
        {0x2 | 0x8, 0x2 | 0x10},        // modulate by the constant alpha
        {0x4, 0},                       // a source without an op argument
        {0x100000 | 0x800, 0x200000 | 0x1000},
        {0x400 | 0x40000, 0},           // unknown bits drop
    };
    for (const auto& c : cases)
        EXPECT_EQ(GrMaterialFileTexFlags(c.file), c.engine) << std::hex << c.file;
    // Op numbers are translated, not passed through: 15 becomes 6, 6 itself becomes 7, and 16
    // gives 0.
    EXPECT_EQ(GrMaterialFileOpToTexOp(15), 6u);
    EXPECT_EQ(GrMaterialFileOpToTexOp(6), 7u);
    EXPECT_EQ(GrMaterialFileOpToTexOp(16), 0u);
}

}  // namespace

#ifdef CORVANE_SEED_WRITER
// The compiled-material fuzz target's seeds: a layer with every flag, and an image
// without the sort chunk.
void WriteSeeds() {
    // 0x1FF sets the eight file flags that map to shader bits and also 0x100, which maps to none.
    // The texture count is 0.
    std::vector<u8> layer = Image(Grmt(0, 0, 1, 0x1FF));
    SeedWrite("layer.cmat2", layer.data(), layer.size());
    std::vector<u8> noGrsn = Image(Grmt(0, 5), false);
    SeedWrite("no-grsn.cmat2", noGrsn.data(), noGrsn.size());
}
#endif
