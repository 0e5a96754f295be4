/*
 * Checks how compiled material images are laid out, upgraded from older versions, stripped,
 * byte-swapped, opened for tools and refused when damaged. The tests build an image in memory from
 * an Options record, load it through the fixture, which upgrades it at once, then lock a chunk and
 * compare its records with the sample values. A null lock stands for an absent or refused chunk.
 * Error lines arrive through a log callback in one global list, which the fixture empties before
 * each test and the tables of bad input empty again before each case.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "Core/Platform/Common/Log.h"
#include "Core/Standalone/TestMain/SeedWriter.h"
#include "Engine/Gr/Cmat/Cmat.h"
#include "Engine/Gr/Cmat/tests/CmatSample.h"

using namespace NCmatSample;

namespace {

// Global because the log callback is a plain function with no user argument. Clear it before
// counting, or lines of an earlier case are counted too.
std::vector<std::string> s_errors;
void Capture(int severity, const wchar* text) {
    // Only errors are kept, so warnings and notes cannot upset the exact counts that the refusal
    // tests expect.
    if (severity != LOG_TYPE_ERROR)
        return;
    std::u16string line(text);
    // Narrows each UTF-16 unit to one char, which keeps the text intact only while it is ASCII.
    // The file and chunk names used here are.
    s_errors.emplace_back(line.begin(), line.end());
}

class CmatTest : public ::testing::Test {
protected:
    void SetUp() override {
        s_errors.clear();
        LogAddCallback(Capture);
    }
    void TearDown() override {
        // The callback goes first, so nothing logged while the packs are released reaches the
        // list.
        LogRemoveCallback(Capture);
        for (IPackFile* pack : m_packs)
            pack->Release();
    }
    // The pack of an image, upgraded.
    IPackFile* Load(const std::vector<u8>& image) {
        // The fixture keeps the pack for release in TearDown, so a test that loads through Load
        // must not release it. Tests unlock a chunk themselves where they go on to lock another in
        // the same pack.
        IPackFile* pack = PackFileCreateFromMemory(0, u32(image.size()), image.data());
        m_packs.push_back(pack);
        CmatFileUpgrade(pack, u"test.cmat2");
        return pack;
    }
    template <class T>
    const T* Lock(IPackFile* pack, u32 id) {
        // The cast is unchecked: T must be the current host record of the chunk named by id,
        // because the upgrade in Load has already run.
        return static_cast<const T*>(CmatLockChunk(pack, u"test.cmat2", id));
    }
    // Error lines of this module naming the file and the chunk.
    int Refusals(const char* chunk) {
        // Both names must stand in the same line. The file name is searched with its quotes, so a
        // longer name that merely contains it does not count.
        int n = 0;
        for (const std::string& line : s_errors)
            n += line.find("'test.cmat2'") != std::string::npos && line.find(chunk) != std::string::npos;
        return n;
    }

    std::vector<IPackFile*> m_packs;
};

std::vector<u32> Vec(u32 count, const u32* words) { return std::vector<u32>(words, words + count); }

// ---- Layout -----------------------------------------------------------------------------------

TEST(CmatLayoutTest, DescriptionsAgreeWithTheContainerAndTheHostRecords) {
    for (const PackChunkTable& chunk : CMAT_CHUNK_TABLE)
        for (u32 v = 0; v < chunk.versionCount; ++v) {
            // The description is an array closed by an END entry, and that entry's arrayCount
            // holds the size expected of the whole record. Comparing the two catches a field added
            // to an old version without its size being adjusted.
            const PackTypeDef* def = chunk.versions[v].rootType;
            const PackTypeDef* end = def;
            while (MASK_TYPE(end->type) != PACK_TYPE_END)
                ++end;
            EXPECT_EQ(PackTypeSize(def), end->arrayCount) << end->name;
        }
    // The file sizes are literal numbers on purpose, so that a changed description fails here
    // instead of silently changing the stored format. The host sizes come from sizeof and must
    // match what PackTypeHostSize computes from the same description. The last three rows reach
    // nested records through the reference entries of their parents.
    struct {
        const PackTypeDef* def;
        size_t host;
        u32 file;
    } current[] = {
        {CmatGrType, sizeof(CmatGr), 29},
        {CmatGrShaderNormalType, sizeof(CmatGrShaderNormal), 44},
        {CmatDx9MaterialType, sizeof(CmatDx9Material), 24},
        {CmatToolParamsType, sizeof(CmatToolParams), 30},
        {CmatDx9MaterialType[2].referenceType, sizeof(CmatDx9Technique), 16},
        {CmatDx9MaterialType[2].referenceType[1].referenceType, sizeof(CmatDx9Pass), 384},
        {CmatToolParamsType[5].referenceType, sizeof(CmatToolConstant), 60},
    };
    for (const auto& c : current) {
        EXPECT_EQ(PackTypeSize(c.def), c.file);
        EXPECT_EQ(PackTypeHostSize(c.def), c.host);
    }
    // The u32 switch words carry 2 in the upper half of their type.
    EXPECT_EQ(CmatGrType[5].type, 0x2000Au);
    // The index paths below depend on the order of the fields in the descriptions. In version 0
    // the word sits in the pass, two references below the root; in version 7 it sits in the
    // effect, three references down, and has become a plain DWORD.
    EXPECT_EQ(CmatGrType[6].type, 0x2000Au);
    EXPECT_EQ(CMAT_CHUNK_TABLE[2].versions[0].rootType[2].referenceType[2].referenceType[7].type, 0x2000Au);
    EXPECT_EQ(CMAT_CHUNK_TABLE[2].versions[7].rootType[2].referenceType[1].referenceType[0].referenceType[7].type,
              u32(PACK_TYPE_DWORD));
}

// ---- Upgrades ---------------------------------------------------------------------------------

TEST_F(CmatTest, GrVersionZeroGainsZeroSortingAndTextureTypes) {
    Options o;
    o.grmtVersion = 0;
    // Leaving the shader chunk out matters, since upgrading it could write its own sortTri into
    // this record.
    o.dx9sVersion = NONE;
    const CmatGr* gr = Lock<CmatGr>(Load(Image(o)), CMAT_CHUNK_GRMT);
    ASSERT_NE(gr, nullptr);
    EXPECT_EQ(gr->sortTri, 0);
    EXPECT_EQ(gr->texType, 0u);
    EXPECT_EQ(gr->texArrayRange, 1);
    EXPECT_EQ(gr->texCount, 2);
    EXPECT_EQ(gr->sortOrder, 1);
    EXPECT_EQ(gr->flags, 0x46u);
    EXPECT_EQ(gr->textureMasks[3], 3u);
}

// Every slot of every pass against the slot it must come from, for each stored version.
TEST_F(CmatTest, Dx9EveryVersionLoadsAsTheCurrentOne) {
    // Each version runs twice, first with separate pass arrays and then with a shared one: run 0
    // is version 0 unshared, run 1 is version 0 shared, and the last run is the current version
    // shared.
    for (u32 run = 0; run <= 2 * CMAT_DX9S_VERSION + 1; ++run) {
        u32 version = run / 2;
        bool shared = run % 2;  // a conversion must edit a shared pass array once
        SCOPED_TRACE(testing::Message() << "version " << version << (shared ? " shared" : ""));
        Options o;
        o.sharedPasses = shared;
        o.grmtVersion = 0;  // its sortTri reads 0 unless the DX9S upgrade carries one over
        o.dx9sVersion = version;
        // Several techniques with two passes each make a conversion that mixes up its indices
        // visible, because the sample values depend on technique, pass and effect.
        o.techniques = 3;
        o.passes = 2;
        IPackFile* pack = Load(Image(o));
        const CmatDx9Material* m = Lock<CmatDx9Material>(pack, CMAT_CHUNK_DX9S);
        ASSERT_NE(m, nullptr);
        // Fatal, because the loops below index this many techniques.
        ASSERT_EQ(m->techniqueCount, 3u);
        EXPECT_EQ(m->samplerCount, 2u);
        // The first word is a mask and one value follows for each set bit: 0x6 has two bits set,
        // hence the values 2 and 3 and a count of 3.
        EXPECT_EQ(Vec(m->samplers[0].stateCount, m->samplers[0].state), (std::vector<u32>{0x6, 2, 3}));
        EXPECT_EQ(m->shaders[0].constTokens[0], 0x1234u);
        for (u32 t = 0; t < 3; ++t) {
            const CmatDx9Technique& technique = m->techniques[t];
            EXPECT_STREQ(technique.name, SampleTechniqueName(t));
            EXPECT_EQ(technique.maxPsVersion, 0x200);
            ASSERT_EQ(technique.passCount, 2u);
            for (u32 p = 0; p < 2; ++p)
                for (u32 e = 0; e < CMAT_SHADER_EFFECTS; ++e) {
                    const CmatDx9Effect& got = technique.passes[p].effects[e];
                    // With a shared array all three techniques point at the passes written for
                    // technique 0, so its values are expected everywhere. SampleSourceEffect names
                    // the stored slot that fills effect e when an older version is converted.
                    Effect want = SampleEffect(shared ? 0 : t, p, SampleSourceEffect(version, e));
                    SCOPED_TRACE(testing::Message() << t << "/" << p << "/" << e);
                    EXPECT_EQ(Vec(got.renderStateCount, got.renderStates), want.renderStates);
                    EXPECT_EQ(Vec(got.samplerIndexCount, got.samplerIndex), want.samplerIndex);
                    EXPECT_EQ(got.pixelShader, want.pixelShader);
                    EXPECT_EQ(got.vertexShader, want.vertexShader);
                    EXPECT_EQ(Vec(got.texGenCount, got.texGen), want.texGen);
                    // Versions 0 to 6 gain bit 0x2 during the upgrade; version 7 is stored in its
                    // current form and must keep the flags exactly as written.
                    EXPECT_EQ(got.vsGenFlags, want.vsGenFlags | (version < 7 ? 0x2u : 0u));
                    EXPECT_EQ(got.passFlags, want.passFlags);
                }
        }
        // The shader chunk is unlocked before the other chunk of the same pack is locked.
        pack->UnlockChunk(CMAT_CHUNK_DX9S);
        const CmatGr* gr = Lock<CmatGr>(pack, CMAT_CHUNK_GRMT);
        ASSERT_NE(gr, nullptr);
        // 0x102 & 0xFF is 2. Versions 0 to 5 still store this value in the technique and hand it
        // to the GRMT record; for later versions the 0 that the version 0 record gains remains.
        EXPECT_EQ(gr->sortTri, version <= 5 ? 2 : 0);  // the low byte of technique 0's 0x102
        EXPECT_EQ(gr->flags, 0x46u);
        pack->UnlockChunk(CMAT_CHUNK_GRMT);
    }
    // One check after all runs: no version, shared or not, may log an error on its way to the
    // current form.
    EXPECT_TRUE(s_errors.empty());
}

TEST_F(CmatTest, Dx9SortingStepNeedsNoGrAndCarriesZeroWithoutTechniques) {
    Options o;
    // Without a GRMT chunk the step has nowhere to put the sorting value. It must still succeed,
    // and must not create the missing chunk.
    o.grmtVersion = NONE;
    o.dx9sVersion = 5;
    IPackFile* pack = Load(Image(o));
    EXPECT_NE(Lock<CmatDx9Material>(pack, CMAT_CHUNK_DX9S), nullptr);
    EXPECT_EQ(Lock<CmatGr>(pack, CMAT_CHUNK_GRMT), nullptr);

    // The shader chunk is still at version 5, so the step runs again. With no technique to read
    // from it writes 0 over the stored 2.
    o.grmtVersion = 2;  // stored sortTri 2
    o.techniques = 0;
    const CmatGr* gr = Lock<CmatGr>(Load(Image(o)), CMAT_CHUNK_GRMT);
    ASSERT_NE(gr, nullptr);
    EXPECT_EQ(gr->sortTri, 0);
}

TEST_F(CmatTest, ToolTexGenWordsAreRecodedPerVersion) {
    // Version 0 words first have bits 4 to 6 moved up by one, and version 1 words have sources
    // from 15 upwards mirrored. For 0x35 the low five bits are 21, which become 25 or 0x19, and
    // with 0x20 kept the result is 0x39. Version 2 is current, so its word passes unchanged.
    struct {
        u32 version;
        u32 stored;
        u32 read;
    } cases[] = {
        {1, 0x35, 0x39},        // source 21 becomes 46 - 21 = 25
        {0, 0x13, 0x23},        // bit 4 moves to bit 5; source 3 stays
        {1, 0x2E, 0x2E},        // source 14 is below 15
        {0, 0x97, 0x27},        // bits 4-6 up one, the old bit 7 lost
        {2, 0x35, 0x35},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        Options o;
        o.toolVersion = c.version;
        o.toolTexGen = {c.stored, c.stored};
        const CmatToolParams* tool = Lock<CmatToolParams>(Load(Image(o)), CMAT_CHUNK_TOOL);
        ASSERT_NE(tool, nullptr);
        // A second recoding would show in the values: 0x39 would turn back into 0x35, since 46 -
        // 25 is 21, and 0x23 would become 0x43.
        ASSERT_EQ(tool->textureCount, 2u);
        // Both textures share the array: it must be recoded once.
        for (u32 t = 0; t < 2; ++t)
            EXPECT_EQ(Vec(tool->textures[t].texGenCount, tool->textures[t].texGen), (std::vector<u32>{c.read, c.read}));
        EXPECT_EQ(std::u16string(tool->textures[1].texDefaultFile), u"flat.dds");
        EXPECT_EQ(tool->constants[0].maxValue[2], 1.0f);
    }
}

// ---- Names ------------------------------------------------------------------------------------

TEST(CmatNameTest, TechniqueSuffixGivesTheEffect) {
    // The effect is the text after the underscore, compared without regard to case, and 8 is the
    // answer when nothing matches. The whole suffix must match, as x_blendx shows, and a name with
    // a second underscore has no effect even if it ends in a known one.
    struct {
        const char* name;
        u32 effect;
    } cases[] = {
        {"high_blend", 2}, {"low_BLEND", 2}, {"m_BlEnD", 2}, {"low_base", 0}, {"high_depthShadow", 7},
        {"high", 8},       {"high_glow", 8}, {"high_", 8},   {"a_b_base", 8}, {"x_blendx", 8},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CmatTechniqueEffect(c.name), c.effect) << c.name;
    // Ties the two lookups together: the name given for an effect must lead back to the same
    // number.
    for (u32 e = 0; e < CMAT_SHADER_EFFECTS; ++e)
        EXPECT_EQ(CmatTechniqueEffect((std::string("t_") + CmatEffectName(e)).c_str()), e);
}

// ---- Strip, byte order, tool files ------------------------------------------------------------

std::vector<u32> ChunkIds(const std::vector<u8>& image) {
    IPackFile* pack = PackFileCreateFromMemory(0, u32(image.size()), image.data());
    TFArray<u32> ids;
    pack->GetChunkIds(&ids);
    pack->Release();
    // Copied into a vector so that the ids can be compared with ==, which checks their order as
    // well as their number.
    return std::vector<u32>(ids.Ptr(), ids.Ptr() + ids.Count());
}

TEST_F(CmatTest, StripKeepsTheRunTimeChunksAndRefusesGarbage) {
    Options o;
    // Adds the optional GRSN chunk, so the image holds four chunks and the strip can be seen to
    // drop just the TOOL one.
    o.grsnVersion = 0;
    std::vector<u8> image = Image(o);
    ASSERT_EQ(ChunkIds(image).size(), 4u);
    TFArray<u8> out;
    ASSERT_TRUE(CmatFileStrip(u"a.fx", image.data(), u32(image.size()), &out, nullptr));
    std::vector<u8> stripped(out.Ptr(), out.Ptr() + out.Count());
    // Byte 2 holds the low byte of the header's flags in this byte order. The swap test finds its
    // flag in byte 3 because the two bytes have changed places there.
    EXPECT_EQ(stripped[2] & PACKFILE_HEADER_STRIPPED, PACKFILE_HEADER_STRIPPED);
    EXPECT_EQ(ChunkIds(stripped), (std::vector<u32>{CMAT_CHUNK_GRMT, CMAT_CHUNK_GRSN, CMAT_CHUNK_DX9S}));
    // Loading the result proves that the stripped image is still a complete container whose
    // records lock and read as before.
    IPackFile* pack = Load(stripped);
    const CmatGrShaderNormal* sn = Lock<CmatGrShaderNormal>(pack, CMAT_CHUNK_GRSN);
    ASSERT_NE(sn, nullptr);
    EXPECT_EQ(sn->texArray[1], 0xFFFFFFFFu);
    const CmatDx9Material* m = Lock<CmatDx9Material>(pack, CMAT_CHUNK_DX9S);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->techniques[1].passes[0].effects[7].passFlags, 0x70u);

    // sizeof counts the closing zero as well, so the input is 24 bytes long.
    const u8 garbage[] = "not a compiled material";
    TFArray<u8> none;
    EXPECT_FALSE(CmatFileStrip(u"b.fx", garbage, sizeof(garbage), &none, nullptr));
    // A refused strip must leave the output array empty, so a caller cannot mistake partial output
    // for an image.
    EXPECT_EQ(none.Count(), 0u);
}

TEST_F(CmatTest, ByteSwappedTwiceReadsBackUnchanged) {
    Options o;
    o.grsnVersion = 0;
    o.toolVersion = NONE;
    TFArray<u8> out;
    std::vector<u8> image = Image(o);
    ASSERT_TRUE(CmatFileStrip(u"a.fx", image.data(), u32(image.size()), &out, nullptr));
    std::vector<u8> original(out.Ptr(), out.Ptr() + out.Count());
    std::vector<u8> swapped = original;
    CmatEndianSwap(u32(swapped.size()), swapped.data(), 1);
    // Needed beside the last comparison: a swap that did nothing would also give back the original
    // after two calls.
    EXPECT_NE(swapped, original);
    EXPECT_EQ(swapped[3] & PACKFILE_FLAG_BYTE_SWAPPED, PACKFILE_FLAG_BYTE_SWAPPED);  // flags, reversed
    CmatEndianSwap(u32(swapped.size()), swapped.data(), 1);
    EXPECT_EQ(swapped, original);
    // Equal bytes are not the only claim. The image must also lock, and the shader's first token
    // must read as the whole word 0xFFFE0200.
    const CmatDx9Material* m = Lock<CmatDx9Material>(Load(swapped), CMAT_CHUNK_DX9S);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->shaders[1].shader[0], 0xFFFE0200u);
}

TEST_F(CmatTest, ToolOpenReturnsTheToolChunkOrSaysThereIsNone) {
    // A writable array, since mkdtemp replaces the six X characters in place with the name it has
    // chosen.
    char dir[] = "/tmp/cmatXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string full = std::string(dir) + "/full.cmat2";
    std::string bare = std::string(dir) + "/bare.cmat2";
    Options o;
    o.toolVersion = 0;
    std::vector<u8> image = Image(o);
    // The stream is a temporary, destroyed at the end of the statement. That flushes and closes
    // the file before CmatToolOpen reads it.
    std::ofstream(full, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
    o.toolVersion = NONE;
    image = Image(o);
    std::ofstream(bare, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
    // Widens byte by byte, which is right only for ASCII paths such as these.
    auto wide = [](const std::string& s) { return std::u16string(s.begin(), s.end()); };

    IPackFile* pack = nullptr;
    CmatToolParams* tool = CmatToolOpen(wide(full).c_str(), &pack);
    ASSERT_NE(tool, nullptr);
    ASSERT_NE(pack, nullptr);
    EXPECT_EQ(std::u16string(tool->description), u"none");
    EXPECT_EQ(tool->textures[0].texGen[1], 0x23u);  // 0x13 stored at version 0
    // On success the caller holds both the lock and the pack, so it unlocks first and then
    // releases. This pack did not come from Load, so TearDown knows nothing of it.
    pack->UnlockChunk(CMAT_CHUNK_TOOL);
    pack->Release();

    // A non-null marker that is never dereferenced. It proves that a failing open sets the pointer
    // to null itself rather than leaving it alone.
    pack = reinterpret_cast<IPackFile*>(1);
    EXPECT_EQ(CmatToolOpen(wide(bare).c_str(), &pack), nullptr);
    EXPECT_EQ(pack, nullptr);
    // Counted before the missing path is tried, so that whatever that call logs does not enter the
    // count.
    ASSERT_EQ(s_errors.size(), 1u);
    EXPECT_EQ(s_errors[0], "No TOOL chunk present in '" + bare + "'");
    EXPECT_EQ(CmatToolOpen(wide(std::string(dir) + "/missing.cmat2").c_str(), &pack), nullptr);
    EXPECT_EQ(pack, nullptr);
    // Both files have to go first, because rmdir removes only an empty directory.
    unlink(full.c_str());
    unlink(bare.c_str());
    rmdir(dir);
}

// ---- Bad input --------------------------------------------------------------------------------

// Records edited before they are written: each break makes one chunk unreadable, with
// one line naming the file and the chunk, and leaves the others readable.
TEST_F(CmatTest, ChunksThatBreakTheFormatAreRefusedAndReadAsAbsent) {
    using Edit = std::function<void(CmatGr*, CmatGrShaderNormal*, CmatDx9Material*)>;
    // Each edit changes one record just far enough to break a rule: the sample has two samplers,
    // for instance, so sampler index 2 is the first one past the end. Column chunk names the one
    // chunk that must be refused. An edit takes all three records and leaves the parameters it
    // does not need unnamed.
    struct {
        const char* what;
        u32 chunk;
        Edit edit;
    } cases[] = {
        {"texture range 9", CMAT_CHUNK_GRMT, [](CmatGr* g, auto, auto) { g->texArrayRange = 9; }},
        {"transform range 9", CMAT_CHUNK_GRMT, [](CmatGr* g, auto, auto) { g->texTransformRange = 9; }},
        {"sortTri 4", CMAT_CHUNK_GRMT, [](CmatGr* g, auto, auto) { g->sortTri = 4; }},
        {"layers beyond texLayer", CMAT_CHUNK_GRSN, [](auto, CmatGrShaderNormal* s, auto) { s->texLayerCount = 1; }},
        {"layers beyond texOp", CMAT_CHUNK_GRSN, [](auto, CmatGrShaderNormal* s, auto) { s->layerCount = 3; }},
        {"pixel shader", CMAT_CHUNK_DX9S,
         [](auto, auto, CmatDx9Material* m) { m->techniques[1].passes[0].effects[6].pixelShader = 2; }},
        {"vertex shader", CMAT_CHUNK_DX9S,
         [](auto, auto, CmatDx9Material* m) { m->techniques[0].passes[0].effects[3].vertexShader = 2; }},
        {"sampler index", CMAT_CHUNK_DX9S,
         [](auto, auto, CmatDx9Material* m) { m->techniques[1].passes[0].effects[7].samplerIndex[0] = 2; }},
        {"sampler registers", CMAT_CHUNK_DX9S,
         [](auto, auto, CmatDx9Material* m) {
             // One register more than an effect may have, every entry a valid index.
             static u32 registers[CMAT_MAX_SAMPLER_REGISTERS + 1] = {};
             // The array is static because the record only points at it, and it is read after this
             // function has returned, when SetChunk takes the record.
             m->techniques[0].passes[0].effects[0].samplerIndex = registers;
             m->techniques[0].passes[0].effects[0].samplerIndexCount = CMAT_MAX_SAMPLER_REGISTERS + 1;
         }},
        {"render state count", CMAT_CHUNK_DX9S,
         [](auto, auto, CmatDx9Material* m) { m->techniques[0].passes[0].effects[2].renderStateCount = 4; }},
        {"render state mask", CMAT_CHUNK_DX9S,
         [](auto, auto, CmatDx9Material* m) { m->techniques[0].passes[0].effects[2].renderStates[1] = 3; }},
        {"render states missing", CMAT_CHUNK_DX9S,
         [](auto, auto, CmatDx9Material* m) { m->techniques[0].passes[0].effects[4].renderStateCount = 0; }},
        {"sampler state mask", CMAT_CHUNK_DX9S, [](auto, auto, CmatDx9Material* m) { m->samplers[1].state[0] = 0x4000; }},
        {"sampler state count", CMAT_CHUNK_DX9S, [](auto, auto, CmatDx9Material* m) { m->samplers[0].stateCount = 2; }},
        {"texture slot", CMAT_CHUNK_DX9S, [](auto, auto, CmatDx9Material* m) { m->samplers[1].textureIndex = 2; }},
        {"constant lists", CMAT_CHUNK_DX9S, [](auto, auto, CmatDx9Material* m) { m->shaders[0].constTokenCount = 0; }},
        {"technique name", CMAT_CHUNK_DX9S, [](auto, auto, CmatDx9Material* m) { m->techniques[1].name = nullptr; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        s_errors.clear();
        Options o;
        // A fresh builder for each case keeps one edit from leaking into the next. It stays alive
        // until the image is saved, as the records come from it.
        CBuilder b;
        auto* gr = static_cast<CmatGr*>(b.Gr(o, 2));
        auto* sn = static_cast<CmatGrShaderNormal*>(b.GrShaderNormal());
        auto* dx9 = static_cast<CmatDx9Material*>(b.Dx9(o, 7));
        c.edit(gr, sn, dx9);
        // Written through the pack writer directly, with the current version numbers. No upgrade
        // step touches the records, and the refusal comes from the checks on the current format.
        IPackFile* writer = PackFileCreate(CMAT_ROOT_TYPE);
        writer->SetChunk(CMAT_CHUNK_GRMT, 2, CmatGrType, gr);
        writer->SetChunk(CMAT_CHUNK_GRSN, 0, CmatGrShaderNormalType, sn);
        writer->SetChunk(CMAT_CHUNK_DX9S, 7, CmatDx9MaterialType, dx9);
        TFArray<u8> out;
        writer->Save(&out);
        writer->Release();
        IPackFile* pack = Load(std::vector<u8>(out.Ptr(), out.Ptr() + out.Count()));
        for (u32 id : {CMAT_CHUNK_GRMT, CMAT_CHUNK_GRSN, CMAT_CHUNK_DX9S}) {
            void* data = CmatLockChunk(pack, u"test.cmat2", id);
            // Holds in both directions: the broken chunk must be null, and the other two must not
            // be.
            EXPECT_EQ(data == nullptr, id == c.chunk);
            if (data)
                pack->UnlockChunk(id);
        }
        // The id is four characters stored in a u32. Copying its bytes and keeping a fifth zero
        // byte gives a C string such as DX9S to search for.
        char name[5] = {};
        memcpy(name, &c.chunk, 4);
        EXPECT_EQ(Refusals(name), 1);
        // Together with the line above this allows one error in all, so a healthy chunk must not
        // cause a line of its own.
        EXPECT_EQ(s_errors.size(), 1u);
    }
}

// The offset of the data of chunk id in an image (16-byte chunk headers).
size_t ChunkData(const std::vector<u8>& image, u32 id) {
    // The chunks start after a 12-byte file header. The condition makes sure that a whole chunk
    // header can be read at the position.
    for (size_t at = 12; at + 16 <= image.size();) {
        u32 chunk, size;
        memcpy(&chunk, &image[at], 4);
        memcpy(&size, &image[at + 4], 4);
        if (chunk == id)
            return at + 16;
        // The stored size leaves out the id and the size word but counts the other 8 header bytes.
        // A chunk at 12 with 40 bytes of data stores 48: its data starts at 28 and the next chunk
        // at 12 + 8 + 48 = 68.
        at += 8 + size;
    }
    // Real data never starts before offset 28, so 0 can stand for a chunk that was not found.
    return 0;
}

// Breaks the container sees or the upgrade meets: refused at upgrade or at lock.
TEST_F(CmatTest, DamagedOrUnknownChunksAreRefusedWithTheFileName) {
    // The damage is done to finished bytes. Eight bytes before the data lies the version in the
    // chunk header, and 8 is one above the last known version. Filling three bytes with 0x7F makes
    // a count or a reference of at least 0x7F7F7F, far beyond so small an image.
    struct {
        const char* what;
        u32 dx9sVersion;
        std::function<void(std::vector<u8>&)> damage;
    } cases[] = {
        {"version above the table", 7,
         [](std::vector<u8>& image) { image[ChunkData(image, CMAT_CHUNK_DX9S) - 8] = 8; }},
        {"techniques past the chunk", 7,
         [](std::vector<u8>& image) { memset(&image[ChunkData(image, CMAT_CHUNK_DX9S) + 16], 0x7F, 3); }},
        {"pointer out of its chunk", 7,
         [](std::vector<u8>& image) { memset(&image[ChunkData(image, CMAT_CHUNK_DX9S) + 20], 0x7F, 3); }},
        {"old pass with four render-state lists", 1,
         [](std::vector<u8>& image) {
             // References are self-relative: root techniques (at 20) -> technique passes
             // (at 12) -> the pass's effectRenderStates count (at 0).
             size_t data = ChunkData(image, CMAT_CHUNK_DX9S);
             u32 techniques;
             memcpy(&techniques, &image[data + 20], 4);
             // The offset is added to the position of the reference field itself, not to the start
             // of the data; the same holds for the passes below.
             size_t technique = data + 20 + techniques;
             u32 passes;
             memcpy(&passes, &image[technique + 12], 4);
             image[technique + 12 + passes] = 4;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        s_errors.clear();
        Options o;
        o.dx9sVersion = c.dx9sVersion;
        o.techniques = 1;
        std::vector<u8> image = Image(o);
        c.damage(image);
        IPackFile* pack = Load(image);
        EXPECT_EQ(CmatLockChunk(pack, u"test.cmat2", CMAT_CHUNK_DX9S), nullptr);
        // Exactly one line, whichever step refuses the chunk: if the upgrade has reported it, the
        // lock that follows must return null without a second line.
        EXPECT_EQ(Refusals("DX9S"), 1);
        const CmatGr* gr = Lock<CmatGr>(pack, CMAT_CHUNK_GRMT);
        ASSERT_NE(gr, nullptr);
        pack->UnlockChunk(CMAT_CHUNK_GRMT);
    }
}

}  // namespace

#ifdef CORVANE_SEED_WRITER
// The fuzz target's seeds: an image of every version of the shader chunk, and a stripped
// image.
void WriteSeeds() {
    // The other chunks vary with v so that the seeds mix versions: v = 4 gives GRMT and TOOL
    // version 1 and no GRSN, v = 5 gives version 2 of both and a GRSN chunk.
    for (u32 v = 0; v <= CMAT_DX9S_VERSION; ++v) {
        Options o;
        o.grmtVersion = v % 3;
        o.toolVersion = v % 3;
        o.grsnVersion = v % 2 ? 0 : NONE;
        o.dx9sVersion = v;
        o.passes = 2;
        std::vector<u8> image = Image(o);
        SeedWrite(("dx9s-v" + std::to_string(v) + ".cmat2").c_str(), image.data(), image.size());
    }
    Options o;
    TFArray<u8> stripped;
    std::vector<u8> image = Image(o);
    CmatFileStrip(u"seed", image.data(), u32(image.size()), &stripped, nullptr);
    SeedWrite("stripped.cmat2", stripped.Ptr(), stripped.Count());
}
#endif
