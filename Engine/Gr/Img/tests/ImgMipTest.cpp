// Mip-chain generation and the shrinker registry: which halving each level takes, the
// pixel policies on hand-computed cases, the block reducers on hand-built blocks, odd
// dims, and refusals that leave every level as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

#include "Engine/Gr/Img/ImgBlt.h"
#include "Engine/Gr/Img/ImgCalc.h"
#include "Engine/Gr/Img/ImgConvTable.h"
#include "Engine/Gr/Img/ImgDxt.h"
#include "Engine/Gr/Img/ImgFmt.h"
#include "Engine/Gr/Img/ImgMip.h"
#include "Engine/Gr/Img/tests/ImgCodecTestUtil.h"
#include "Engine/Gr/Img/tests/ImgMipTestUtil.h"

namespace {

// Channels are not masked: each must lie in 0 to 255, or its upper bits spill into the channel
// above it.
u32 Argb(u32 a, u32 r, u32 g, u32 b) { return a << 24 | r << 16 | g << 8 | b; }

// Index i counts texels from the start of the level with rows packed tightly, so texel (x, y) of a
// level w wide is y * w + x. Works for formats of four bytes per pixel.
u32 Pixel(const TestImage& image, u32 level, unsigned i) {
    u32 v;
    std::memcpy(&v, image.Level(level) + 4 * i, 4);
    return v;
}

// Giving each input twice keeps the mean, (2a + 2b) / 4 = (a + b) / 2, so pairs and quads share
// one rounding rule.
u32 Mean2(u32 a, u32 b) { return Mean4(a, a, b, b); }

// ---- Registry ---------------------------------------------------------------------------------

TEST(ImgShrinkRegistry, EveryRowIsFoundUnderItsFormatAndTheOthersHaveNone) {
    auto& registry = CShrinkInterface::GetRegistry();
    unsigned count = 0;
    for (CShrinkInterface* e = registry.Head(); e; e = registry.Next(e))
        ++count;
    // Walking the list counts entries that no lookup by a known key would reveal. With 22 entries
    // in 8 slots some must share a slot, so the lookups below also show that Find compares keys
    // and not just slots.
    EXPECT_EQ(count, 22u);
    EXPECT_EQ(registry.SlotCount(), 8u);
    bool shrinks[GR_FORMATS] = {};
    for (const ImgFormatRow& row : IMG_SHRINK_ROWS) {
        EXPECT_EQ(ImgMipFindShrinker(row.format), ImgShrinkRowObject(row.no)) << row.no;
        shrinks[row.format] = true;
    }
    // For these formats the table must name no row and the lookup must give null; testing both
    // tells a stray row from a stray registration.
    for (int format :
         {GR_FORMAT_R_16F, GR_FORMAT_R_32F, GR_FORMAT_P_8, GR_FORMAT_VU_88, GR_FORMAT_DXTN, GR_FORMAT_DEPTH_24}) {
        EXPECT_FALSE(shrinks[format]) << format;
        EXPECT_EQ(ImgMipFindShrinker(format), nullptr) << format;
    }
    // The values just outside the format range have to give null as well.
    EXPECT_EQ(ImgMipFindShrinker(-1), nullptr);
    EXPECT_EQ(ImgMipFindShrinker(GR_FORMATS), nullptr);
}

TEST(ImgConvRegistries, KeysHashAndCompareByTheirFields) {
    // The horizontal-only and vertical-only flipper of a kind share a slot value.
    EXPECT_EQ(CFlipHashKey(16, 1, 0).GetHash(), CFlipHashKey(16, 0, 1).GetHash());
    // Equality is what keeps apart two keys that land in the same slot; without it a horizontal
    // flip could be served by the vertical flipper.
    EXPECT_FALSE(CFlipHashKey(16, 1, 0) == CFlipHashKey(16, 0, 1));
    // The expected hashes are written as their parts: 2 ^ 128 ^ 5 = 135 here, and 1 ^ 8 = 9 on the
    // next line.
    EXPECT_EQ(CFlipHashKey(32, 1, 1).GetHash(), (2u ^ 128u) ^ 5u);
    EXPECT_EQ(CFlipHashKey(2, 1, 0).GetHash(), 1u ^ 8u);
    // The lower flag shifts the format left by one, so the two keys of DXT5 get different hashes.
    EXPECT_EQ(CUnpackAlphaHashKey(GR_FORMAT_DXT5, 1).GetHash(), u32(GR_FORMAT_DXT5) << 1);
    EXPECT_EQ(CUnpackAlphaHashKey(GR_FORMAT_DXT5, 0).GetHash(), u32(GR_FORMAT_DXT5));
    // No row may have kind 64, which the probe flipper further down uses as a key of its own, and
    // a row that flips neither axis would have nothing to do.
    for (const ImgFlipRow& row : IMG_FLIP_ROWS)
        EXPECT_TRUE(row.kind != 64 && (row.horizontal || row.vertical)) << row.no;
}

// Each family's registry holds exactly its built rows, each under its own key.
TEST(ImgConvRegistries, HoldTheirBuiltRows) {
    // A generic lambda, because the registries hold different element types and share just the
    // Head and Next walk.
    auto count = [](auto& registry) {
        unsigned n = 0;
        for (auto* e = registry.Head(); e; e = registry.Next(e))
            ++n;
        return n;
    };
    unsigned flips = 0, unpacks = 0, adjs = 0;
    for (const ImgFlipRow& row : IMG_FLIP_ROWS) {
        // The flag adds 0 or 1. The lookup below runs for rows that are not compiled too: Find and
        // the row's object have to agree in both cases.
        flips += row.compiled;
        EXPECT_EQ(CFlipInterface::GetRegistry().Find(CFlipHashKey(row.kind, row.horizontal, row.vertical)),
                  ImgFlipRowObject(row.no));
    }
    for (const ImgFormatRow& row : IMG_UNPACK_ALPHA_ROWS) {
        unpacks += row.compiled;
        EXPECT_EQ(CUnpackAlphaInterface::GetRegistry().Find(CUnpackAlphaHashKey(row.format, row.lower)),
                  ImgUnpackAlphaRowObject(row.no));
    }
    for (const ImgFormatRow& row : IMG_ADJ_ROWS) {
        adjs += row.compiled;
        EXPECT_EQ(CAdjInterface::GetRegistry().Find(CAdjHashKey(row.format)), ImgAdjRowObject(row.no));
    }
    // The lookups above prove that the rows' own entries are there; equal counts prove that
    // nothing else is registered besides them.
    EXPECT_EQ(count(CFlipInterface::GetRegistry()), flips);
    EXPECT_EQ(count(CUnpackAlphaInterface::GetRegistry()), unpacks);
    EXPECT_EQ(count(CAdjInterface::GetRegistry()), adjs);
    // All 24 flippers double the slot array on the way to 64 slots.
    EXPECT_EQ(CFlipInterface::GetRegistry().SlotCount(), flips == 24 ? 64u : CFlipInterface::GetRegistry().SlotCount());
    EXPECT_EQ(CAdjInterface::GetRegistry().SlotCount(), 8u);
    EXPECT_EQ(CUnpackAlphaInterface::GetRegistry().SlotCount(), 8u);
}

// One converter of each family that a test makes and destroys while the program runs.
struct ProbeBlt : CBltInterface {
    ProbeBlt(u32 dest, u32 source, u32 flags) : CBltInterface(dest, source, flags, true) {}
    void Blt(u8*, const u32*, const u8*, u32, const u8*, const u32*, u32, const Coord2u*) const override {}
};
// The probes from here on take a whole key, so that a test can hand the same value to the helper
// as lookup key and as constructor argument. The empty overrides make the class concrete; these
// tests look converters up and do not run them.
struct ProbeFlip : CFlipInterface {
    explicit ProbeFlip(const CFlipHashKey& k) : CFlipInterface(k.m_kind, k.m_horizontal, k.m_vertical) {}
    void Flip(void*, const Coord2u*, u32) const override {}
};
struct ProbeUnpack : CUnpackAlphaInterface {
    explicit ProbeUnpack(const CUnpackAlphaHashKey& k) : CUnpackAlphaInterface(k.m_format, k.m_lower) {}
    void Unpack(void*, const Coord2u*) const override {}
};
struct ProbeAdj : CAdjInterface {
    explicit ProbeAdj(const CAdjHashKey& k) : CAdjInterface(k.m_format) {}
    void Adjust(void*, const Coord2u*, const i32*) const override {}
};
struct ProbeShrink : CShrinkInterface {
    explicit ProbeShrink(const CShrinkHashKey& k) : CShrinkInterface(k.m_format) {}
    void ShrinkXY(void*, u32, const Coord2u&, const void*, u32) const override {}
    void ShrinkX(void*, u32, const Coord2u&, const void*, u32) const override {}
    void ShrinkY(void*, u32, const Coord2u&, const void*, u32) const override {}
};

// A probe is found under its key while it lives (behind an earlier converter of the same
// key) and never once it is destroyed; the registry's other entries stay as they were.
// The probe's storage outlives it, still holding its key, as a stack object's does.
template <class Probe>
void ExpectFoundOnlyWhileAlive(const auto& key, const auto&... args) {
    // Probe inherits GetRegistry from its family's interface, so the probe joins the same registry
    // as the built converters.
    auto& registry = Probe::GetRegistry();
    auto entries = [&registry] {
        unsigned n = 0;
        for (auto* e = registry.Head(); e; e = registry.Next(e))
            ++n;
        return n;
    };
    // Null when the key is free, otherwise the converter already registered under it. That one
    // must win every lookup below, which also shows that a later duplicate does not displace it.
    const auto* earlier = registry.Find(key);
    const unsigned before = entries();
    std::optional<Probe> probe;
    // Construction alone registers the probe; no separate call follows, and the entry count below
    // has to rise by exactly one.
    probe.emplace(args...);
    EXPECT_EQ(registry.Find(key), earlier ? earlier : &*probe);
    EXPECT_EQ(entries(), before + 1);
    // This runs the destructor, the one chance to unlink the probe. An entry left behind would
    // point into this stack frame once the helper returns.
    probe.reset();
    EXPECT_EQ(registry.Find(key), earlier);
    EXPECT_EQ(entries(), before);
}

TEST(ImgConvRegistries, ADestroyedConverterIsNoLongerFound) {
    // Stands for a format that no converter is registered under, the case where the helper finds
    // nothing earlier. The keys taken from Head() below give the other case, a key that is already
    // taken.
    const u32 unused = 0x7777;
    {
        SCOPED_TRACE("blitters");
        ExpectFoundOnlyWhileAlive<ProbeBlt>(CBltHashKey(unused, unused, 0), unused, unused, 0u);
        // The reference stays good while the probe comes and goes, since it belongs to the
        // converter that was at the head beforehand.
        const CBltHashKey& first = CBltInterface::GetRegistry().Head()->GetKey();
        ExpectFoundOnlyWhileAlive<ProbeBlt>(first, first.m_destFormat, first.m_sourceFormat, first.m_flags);
    }
    {
        SCOPED_TRACE("flippers");
        ExpectFoundOnlyWhileAlive<ProbeFlip>(CFlipHashKey(64, 1, 1), CFlipHashKey(64, 1, 1));
        // Both arguments are evaluated before the helper makes its probe, so they are the key of
        // the existing head even if the probe is then linked in front of it.
        ExpectFoundOnlyWhileAlive<ProbeFlip>(CFlipInterface::GetRegistry().Head()->GetKey(),
                                             CFlipInterface::GetRegistry().Head()->GetKey());
    }
    {
        SCOPED_TRACE("alpha unpackers");
        ExpectFoundOnlyWhileAlive<ProbeUnpack>(CUnpackAlphaHashKey(unused, 1), CUnpackAlphaHashKey(unused, 1));
        ExpectFoundOnlyWhileAlive<ProbeUnpack>(CUnpackAlphaInterface::GetRegistry().Head()->GetKey(),
                                               CUnpackAlphaInterface::GetRegistry().Head()->GetKey());
    }
    {
        SCOPED_TRACE("colour adjusters");
        ExpectFoundOnlyWhileAlive<ProbeAdj>(CAdjHashKey(unused), CAdjHashKey(unused));
        ExpectFoundOnlyWhileAlive<ProbeAdj>(CAdjInterface::GetRegistry().Head()->GetKey(),
                                            CAdjInterface::GetRegistry().Head()->GetKey());
    }
    {
        SCOPED_TRACE("shrinkers");
        ExpectFoundOnlyWhileAlive<ProbeShrink>(CShrinkHashKey(unused), CShrinkHashKey(unused));
        ExpectFoundOnlyWhileAlive<ProbeShrink>(CShrinkInterface::GetRegistry().Head()->GetKey(),
                                               CShrinkInterface::GetRegistry().Head()->GetKey());
    }
}

// The lookup of a conversion serves a direct blitter only while it exists.
TEST(ImgConvRegistries, BltLookupForgetsADestroyedBlitter) {
    const CBltInterface* one = nullptr;
    const CBltInterface* two = nullptr;
    // The pair must have no conversion to begin with, or the success below would not prove that
    // the probe was found. The destination format comes first, as in the probe's constructor.
    ASSERT_FALSE(ImgBltLookup(GR_FORMAT_ARGB_16161616, GR_FORMAT_ARGB_8888, 0, false, &one, &two));
    std::optional<ProbeBlt> probe;
    probe.emplace(GR_FORMAT_ARGB_16161616, GR_FORMAT_ARGB_8888, 0u);
    ASSERT_TRUE(ImgBltLookup(GR_FORMAT_ARGB_16161616, GR_FORMAT_ARGB_8888, 0, false, &one, &two));
    EXPECT_EQ(one, &*probe);
    // One direct blitter does the whole conversion, so the second place stays null.
    EXPECT_EQ(two, nullptr);
    probe.reset();
    // The earlier success left the probe's address in one. The failed lookup must therefore clear
    // both out-pointers itself, or the caller would keep a pointer to a destroyed object.
    EXPECT_FALSE(ImgBltLookup(GR_FORMAT_ARGB_16161616, GR_FORMAT_ARGB_8888, 0, false, &one, &two));
    EXPECT_EQ(one, nullptr);
    EXPECT_EQ(two, nullptr);
}

// ---- Pixel policies ---------------------------------------------------------------------------

struct PolicyCase {
    const char* name;
    // Policies are types with functions of two or four arguments; taking an array instead lets Two
    // and Four of any of them share one pointer type and so one table.
    u32 (*reduce)(const u32*);
    unsigned n;
    // A pair fills the first two places; the other two are zero and Two does not read them.
    u32 in[4];
    u32 expected;
};

// Adapts a policy's pair function to the table's signature. Pixels pass as u32, so formats of 16
// bits per channel cannot go through here and are tested by direct calls.
template <class Policy>
u32 Two(const u32* p) {
    return Policy::Downsample2(p[0], p[1]);
}
template <class Policy>
u32 Four(const u32* p) {
    return Policy::Downsample4(p[0], p[1], p[2], p[3]);
}

using Bgra32 = CDownsampleBgra32<8, 8, 8, 8>;
using Bgr1ba = CDownsampleBgr1ba<5, 5, 5, 1>;

TEST(ImgMipPolicies, HandComputedCases) {
    // Red, green and blue are 10, 20, 30 and 13, 3, 1. All three sums are odd, so rounding and
    // truncation give different answers: 23 / 2 is 12 where the pair case rounds and 11 where the
    // four-pixel vote truncates.
    const u32 opaqueA = 0x8000 | 10 << 10 | 20 << 5 | 30, opaqueB = 0x8000 | 13 << 10 | 3 << 5 | 1;
    // Alpha bit 0 under full colour: should a transparent pixel leak into the mean, the result
    // would turn visibly brighter.
    const u32 clear = 31 << 10 | 31 << 5 | 31;
    // Equal alphas give means rounded half up; unequal ones give truncated, alpha-weighted means.
    // In the alpha-weighted case red is (16 * 255 + 32 * 255) / 510 = 24 and alpha 510 / 4 = 127.
    // The 1555 vote sets alpha when two of four are opaque; with one, alpha is 0 but that pixel's
    // colour stays. Premultiplied 64 under alpha 128 first becomes 64 * 255 / 128 = 127.
    const PolicyCase cases[] = {
        {"equal alphas round half up", Four<Bgra32>, 4, {Argb(9, 1, 1, 1), Argb(9, 1, 1, 1), Argb(9, 2, 2, 2), Argb(9, 2, 2, 2)}, Argb(9, 2, 2, 2)},
        {"alpha-weighted", Four<Bgra32>, 4, {Argb(255, 16, 32, 48), Argb(255, 32, 48, 64), Argb(0, 255, 255, 255), Argb(0, 255, 255, 255)}, Argb(127, 24, 40, 56)},
        {"transparent inputs give no colour", Two<Bgra32>, 2, {Argb(200, 100, 50, 25), Argb(0, 255, 255, 255)}, Argb(100, 100, 50, 25)},
        {"generic 4444 alpha-weighted", Two<CDownsampleBgra<4, 4, 4, 4>>, 2, {0xF123, 0x0FFF}, 0x7123},
        {"AL 88 luminance in the red place", Four<CDownsampleBgra<0, 0, 8, 8>>, 4, {0x1001, 0x1002, 0x1002, 0x1002}, 0x1002},
        {"1555 two of four opaque", Four<Bgr1ba>, 4, {opaqueA, opaqueB, clear, clear}, 0x8000 | 11 << 10 | 11 << 5 | 15},
        {"1555 one of four opaque", Four<Bgr1ba>, 4, {opaqueA, clear, clear, clear}, 10 << 10 | 20 << 5 | 30},
        {"1555 pair returns the opaque one", Two<Bgr1ba>, 2, {clear, opaqueB}, opaqueB},
        {"1555 equal alphas round", Two<Bgr1ba>, 2, {opaqueA, opaqueB}, 0x8000 | 12 << 10 | 12 << 5 | 16},
        {"8-bit vote keeps full alpha", Four<CDownsampleBgr1ba<8, 8, 8, 8>>, 4, {Argb(255, 9, 9, 9), Argb(255, 10, 10, 10), 0, 0}, Argb(255, 9, 9, 9)},
        {"555 bit 15 stays 0", Two<CDownsampleBgr<5, 5, 5>>, 2, {0x8000 | 31, 0x8000 | 30}, 31},
        {"565 per channel", Four<CDownsampleBgr<5, 6, 5>>, 4, {0xFFFF, 0xFFFF, 0, 0}, 16 << 11 | 32 << 5 | 16},
        {"888 three bytes", Two<CDownsampleBgr<8, 8, 8>>, 2, {0x0A0B0C, 0x0C0D0E}, 0x0B0C0D},
        {"mono", Four<CDownsampleMono<0, 8>>, 4, {255, 0, 0, 0}, 64},
        {"DXTA alpha byte only", Four<CDownsampleMono32<24, 8>>, 4, {0xFF123456, 0x00FFFFFF, 0, 0}, 64u << 24},
        {"premultiplied un-premultiplies first", Two<CDownsamplePremult<8, 8, 8, 8>>, 2, {Argb(128, 64, 32, 0), Argb(128, 64, 32, 0)}, Argb(128, 127, 63, 0)},
        {"premultiplied alpha 0 keeps its colour", Two<CDownsamplePremult<8, 8, 8, 8>>, 2, {Argb(0, 10, 20, 30), Argb(0, 12, 20, 30)}, Argb(0, 11, 20, 30)},
        {"scale averaged as a channel", Two<CDownsampleBgrl32<8, 8, 8, 8>>, 2, {Argb(10, 1, 2, 3), Argb(21, 2, 3, 4)}, Argb(16, 2, 3, 4)},
    };
    for (const PolicyCase& c : cases)
        EXPECT_EQ(c.reduce(c.in), c.expected) << c.name << std::hex << " got " << c.reduce(c.in);
}

// Alpha has two bits, so it runs from 0 to 3, and the colour channels go up to 1023.
u32 Argb2101010(u32 a, u32 r, u32 g, u32 b) { return a << 30 | r << 20 | g << 10 | b; }
// The parameters are u64 because a shift by 48 or 32 would be undefined on a 32-bit value.
u64 Argb16(u64 a, u64 r, u64 g, u64 b) { return a << 48 | r << 32 | g << 16 | b; }

// The wide formats by the same rule: rounded means under equal alphas, alpha-weighted
// truncating means otherwise; a 2 x 2 ARGB 16161616 image gets its 1 x 1 level so.
TEST(ImgMipPolicies, TenAndSixteenBitChannels) {
    using Bgra10 = CDownsampleBgra<10, 10, 10, 2>;
    using Bgra16 = CDownsampleBgra<16, 16, 16, 16>;
    // Red is (1023 + 1022 + 0 + 1 + 2) / 4 = 512, green (4 + 2) / 4 = 1 and blue (7 + 2) / 4 = 2.
    EXPECT_EQ(Bgra10::Downsample4(Argb2101010(3, 1023, 0, 1), Argb2101010(3, 1022, 2, 2), Argb2101010(3, 0, 1, 2),
                                  Argb2101010(3, 1, 1, 2)),
              Argb2101010(3, 512, 1, 2));
    // S = 4: red 600 * 3 / 4, green (300 * 3 + 900) / 4, blue (3 * 3 + 1023) / 4, alpha 4 / 2.
    EXPECT_EQ(Bgra10::Downsample2(Argb2101010(3, 600, 300, 3), Argb2101010(1, 0, 900, 1023)),
              Argb2101010(2, 450, 450, 258));
    // The reds add up to 131070, more than 16 bits hold, so a sum kept in the channel's own width
    // would show. Rounded, they give 131072 / 4 = 32768; the greens give (6 + 2) / 4 = 2.
    const u64 quad[4] = {Argb16(65535, 65535, 1, 40000), Argb16(65535, 65534, 1, 40000),
                         Argb16(65535, 0, 2, 40000), Argb16(65535, 1, 2, 40000)};
    EXPECT_EQ(Bgra16::Downsample4(quad[0], quad[1], quad[2], quad[3]), Argb16(65535, 32768, 2, 40000));
    // The transparent pixel carries full colour but no weight, so the other's colour comes through
    // unchanged, while alpha is 65535 / 2 truncated to 32767.
    EXPECT_EQ(Bgra16::Downsample2(Argb16(65535, 1000, 2000, 3000), Argb16(0, 65535, 65535, 65535)),
              Argb16(32767, 1000, 2000, 3000));

    TestImage image(GR_FORMAT_ARGB_16161616, {2, 2}, 2);
    std::memcpy(image.Level(0), quad, sizeof quad);
    // A level that the generator did not write would keep this pattern and fail the comparison
    // below.
    std::memset(image.Level(1), 0x5A, 8);
    ASSERT_TRUE(ImgMipGenerate(image.bits, image.format, image.dims, nullptr, 1, 2));
    u64 level1;
    std::memcpy(&level1, image.Level(1), 8);
    EXPECT_EQ(level1, Argb16(65535, 32768, 2, 40000));
}

// The byte-parallel equal-alpha path against the per-channel mean, alphas equal or not.
TEST(ImgMipPolicies, Bgra32MatchesTheGenericRule) {
    // A fixed start value makes a failing round repeatable under the same i.
    u32 seed = 7;
    for (int i = 0; i < 20000; ++i) {
        u32 p[4] = {MixedLcg(seed), MixedLcg(seed), MixedLcg(seed), MixedLcg(seed)};
        if (i & 1)
            for (u32& v : p)
                v = (v & 0x00FFFFFF) | (p[0] & 0xFF000000);
        using Generic = CDownsampleBgra<8, 8, 8, 8>;
        // Both policies get the same inputs. Four random alphas are almost never equal, so the
        // even rounds exercise the weighted path, and the odd ones, with the first alpha copied to
        // all, the equal-alpha path.
        ASSERT_EQ(Four<Bgra32>(p), Four<Generic>(p)) << i;
        ASSERT_EQ(Two<Bgra32>(p), Two<Generic>(p)) << i;
        // Two policies could agree on a wrong value, so where the rule is a plain mean the result
        // is also held against an independent one.
        if (i & 1) {
            ASSERT_EQ(Four<Bgra32>(p), Mean4(p[0], p[1], p[2], p[3]));
        }
    }
}

// ---- Linear chains ----------------------------------------------------------------------------

void FillRandom(TestImage& image, u32 level, size_t bytes, u32 seed) {
    // The caller gives the byte count, since it depends on the format and level. The seed is a
    // copy, so the same arguments fill the same bytes again.
    for (size_t i = 0; i < bytes; ++i)
        image.Level(level)[i] = u8(MixedLcg(seed));
}

// Opaque pixels, so the expected values are plain rounded means.
void FillOpaque(TestImage& image, u32 seed) {
    // Writes level 0 and nothing else, at four bytes per pixel with alpha on top.
    for (unsigned i = 0; i < image.dims.x * image.dims.y; ++i) {
        u32 v = MixedLcg(seed) | 0xFF000000;
        std::memcpy(image.Level(0) + 4 * i, &v, 4);
    }
}

TEST(ImgMipGenerate, ThinImagesHalveTheAxisThatIsLeft) {
    // 4 x 1 and 1 x 4 hold their pixels in the same order.
    for (Coord2u dims : {Coord2u{4, 1}, Coord2u{1, 4}}) {
        TestImage image(GR_FORMAT_ARGB_8888, dims, 3);
        FillOpaque(image, dims.x);
        ASSERT_TRUE(ImgMipGenerate(image.bits, image.format, image.dims, nullptr, 1, 3));
        // Texels 0, 1 and 2, 3 pair up in both shapes: as neighbours in the row of 4 x 1 and as
        // successive rows of 1 x 4.
        u32 l1[2] = {Mean2(Pixel(image, 0, 0), Pixel(image, 0, 1)), Mean2(Pixel(image, 0, 2), Pixel(image, 0, 3))};
        EXPECT_EQ(Pixel(image, 1, 0), l1[0]);
        EXPECT_EQ(Pixel(image, 1, 1), l1[1]);
        // Each level is made from the one before it, with its rounding, not from level 0. For a
        // channel of 0, 1, 0, 0 the pairs give 1 and 0 and then 1, while one mean of all four
        // would give 0.
        EXPECT_EQ(Pixel(image, 2, 0), Mean2(l1[0], l1[1]));
    }
    {
        // The chain runs 8 x 2, 4 x 1, 2 x 1, 1 x 1: the first step halves both axes, the later
        // ones just the width.
        TestImage image(GR_FORMAT_ARGB_8888, {8, 2}, 4);
        FillOpaque(image, 3);
        ASSERT_TRUE(ImgMipGenerate(image.bits, image.format, image.dims, nullptr, 1, 4));
        u32 l1[4];
        for (unsigned x = 0; x < 4; ++x) {
            // The second row starts at texel 8, so x = 1 takes texels 2, 3, 10 and 11.
            l1[x] = Mean4(Pixel(image, 0, 2 * x), Pixel(image, 0, 2 * x + 1), Pixel(image, 0, 8 + 2 * x),
                          Pixel(image, 0, 9 + 2 * x));
            EXPECT_EQ(Pixel(image, 1, x), l1[x]) << x;
        }
        u32 l2[2] = {Mean2(l1[0], l1[1]), Mean2(l1[2], l1[3])};
        EXPECT_EQ(Pixel(image, 2, 0), l2[0]);
        EXPECT_EQ(Pixel(image, 2, 1), l2[1]);
        EXPECT_EQ(Pixel(image, 3, 0), Mean2(l2[0], l2[1]));
    }
}

// Odd axes pair texels 2x and 2x + 1 and drop the last; 1 x 1 levels copy.
TEST(ImgMipGenerate, NonPowerOfTwoChainCompletes) {
    Coord2u dims{6, 6};
    // The sizes are 6 x 6, 3 x 3, 1 x 1 and 1 x 1 again: the count goes one past the first 1 x 1
    // level, which is why the chain ends with a copy.
    ASSERT_EQ(ImgCalcLevelCount(dims), 4u);
    TestImage image(GR_FORMAT_ARGB_8888, dims, 4);
    FillOpaque(image, 4);
    ASSERT_TRUE(ImgMipGenerate(image.bits, image.format, dims, nullptr, 1, 4));
    // Rows are six texels long, so destination row y starts reading at 12y and 12y + 6. For x = 1,
    // y = 1 that is texels 14, 15, 20 and 21.
    for (unsigned y = 0; y < 3; ++y)
        for (unsigned x = 0; x < 3; ++x)
            EXPECT_EQ(Pixel(image, 1, y * 3 + x),
                      Mean4(Pixel(image, 0, 12 * y + 2 * x), Pixel(image, 0, 12 * y + 2 * x + 1),
                            Pixel(image, 0, 12 * y + 6 + 2 * x), Pixel(image, 0, 12 * y + 7 + 2 * x)));
    // Of the 3 x 3 level the upper left 2 x 2 texels count; the third column and row, texels 2 and
    // 5 to 8, are dropped.
    EXPECT_EQ(Pixel(image, 2, 0), Mean4(Pixel(image, 1, 0), Pixel(image, 1, 1), Pixel(image, 1, 3), Pixel(image, 1, 4)));
    EXPECT_EQ(Pixel(image, 3, 0), Pixel(image, 2, 0));
}

TEST(ImgMipGenerate, PaddedPitchesAreHonouredAndTheGapKept) {
    // Null pitches mean packed rows. This chain is the reference, so the test checks how rows are
    // stepped through and not the averages themselves.
    TestImage tight(GR_FORMAT_RGB_888, {8, 8}, 4);
    FillRandom(tight, 0, LevelSize(tight, 0), 5);
    ASSERT_TRUE(ImgMipGenerate(tight.bits, tight.format, tight.dims, nullptr, 1, 4));
    // The same image with 7 spare bytes after every row.
    u32 pitches[4];
    std::vector<std::vector<u8>> levels(4);
    void* bits[4];
    for (unsigned l = 0; l < 4; ++l) {
        unsigned w = 8 >> l, h = 8 >> l;
        // The pitches come to 31, 19, 13 and 10 bytes. They differ from level to level and are not
        // multiples of the pixel size, so using one level's pitch for another, or counting in
        // pixels, misplaces rows.
        pitches[l] = w * 3 + 7;
        // The filler lets the loop below see any write into the gap behind a row.
        levels[l].assign(size_t(pitches[l]) * h, 0xEE);
        bits[l] = levels[l].data();
    }
    for (unsigned y = 0; y < 8; ++y)
        std::memcpy(levels[0].data() + y * pitches[0], tight.Level(0) + y * 24, 24);
    ASSERT_TRUE(ImgMipGenerate(bits, GR_FORMAT_RGB_888, {8, 8}, pitches, 1, 4));
    for (unsigned l = 1; l < 4; ++l) {
        // The levels are square, so w serves as the row count too.
        unsigned w = 8 >> l;
        for (unsigned y = 0; y < w; ++y) {
            EXPECT_EQ(std::memcmp(levels[l].data() + y * pitches[l], tight.Level(l) + y * w * 3, w * 3), 0) << l;
            for (unsigned g = 0; g < 7; ++g)
                EXPECT_EQ(levels[l][y * pitches[l] + w * 3 + g], 0xEE);
        }
    }
}

// Solid images stay solid through every level of every format with a shrinker.
TEST(ImgMipGenerate, SolidImagesStaySolidInEveryFormat) {
    const u32 colour = Argb(255, 0xC0, 0x60, 0x20);
    for (const ImgFormatRow& row : IMG_SHRINK_ROWS) {
        // The chain goes down to 1 x 1 through 4 x 2 and 2 x 1, so block formats also meet levels
        // smaller than one block.
        Coord2u dims{16, 8};
        unsigned levels = ImgCalcLevelCount(dims);
        TestImage argb(GR_FORMAT_ARGB_8888, dims, levels);
        for (unsigned i = 0; i < dims.x * dims.y; ++i)
            std::memcpy(argb.Level(0) + 4 * i, &colour, 4);
        TestImage image(row.format, dims, levels);
        const void* source[1] = {argb.Level(0)};
        if (row.format == GR_FORMAT_ARGB_16161616 || row.format == GR_FORMAT_ARGB_2101010) {
            // Nothing converts into the wide formats: their solid pixel is written as it is.
            const u64 wide = row.format == GR_FORMAT_ARGB_16161616 ? Argb16(65535, 0xC0C0, 0x6060, 0x2020)
                                                                   : Argb2101010(3, 0x300, 0x180, 0x80);
            // Eight bytes or four. In the latter case the copy takes the first four bytes of the
            // u64, which hold the pixel on a little-endian machine.
            const unsigned bytes = ImgFmtGetBitCount(row.format) / 8;
            for (unsigned i = 0; i < dims.x * dims.y; ++i)
                std::memcpy(image.Level(0) + bytes * i, &wide, bytes);
        } else {
            // Converts level 0 alone; the smaller levels have to come from the generator.
            ASSERT_TRUE(ImgBlt(image.bits, nullptr, row.format, nullptr, source, nullptr, GR_FORMAT_ARGB_8888, nullptr,
                               dims, 1, 0, nullptr));
        }
        ASSERT_TRUE(ImgMipGenerate(image.bits, row.format, dims, nullptr, 1, levels)) << row.no;
        // XRGB 8888 reads back as its own bytes.
        int readFormat = row.format == GR_FORMAT_XRGB_8888 ? GR_FORMAT_ARGB_8888 : row.format;
        // Reads the whole chain back into argb. Its level 0 was the source of the first conversion
        // and is no longer needed as such.
        ASSERT_TRUE(ImgBlt(argb.bits, nullptr, GR_FORMAT_ARGB_8888, nullptr, image.bits, nullptr, readFormat, nullptr,
                           dims, levels, 0, nullptr));
        // The comparison is with the top level as it reads back, not with the original colour,
        // because a narrow format may not hold that colour exactly. What is tested is drift
        // between levels.
        u32 top = Pixel(argb, 0, 0);
        for (unsigned l = 1; l < levels; ++l) {
            // A shift can reach zero: at level 4 the height is 8 >> 4 = 0 but the level still has
            // one row.
            unsigned count = std::max(1u, dims.x >> l) * std::max(1u, dims.y >> l);
            for (unsigned i = 0; i < count; ++i)
                for (unsigned s = 0; s < 32; s += 8)
                    ASSERT_NEAR(int(Pixel(argb, l, i) >> s & 255), int(top >> s & 255), 1)
                        << "row " << row.no << " level " << l << " pixel " << i;
        }
    }
}

TEST(ImgMipGenerate, RefusalsLeaveEveryLevelUntouched) {
    struct Case {
        int format;
        // The first number is how many levels the caller has filled already, the second how many
        // the chain shall have when done.
        unsigned provided, requested;
    } cases[] = {
        {GR_FORMAT_P_8, 1, 3},          {GR_FORMAT_R_32F, 1, 3},         {GR_FORMAT_DXTN, 1, 3},
        {GR_FORMAT_ARGB_8888, 0, 3},    {GR_FORMAT_ARGB_8888, 3, 2},     {GR_FORMATS, 1, 2},
        {GR_FORMAT_ARGB_8888, 1, 40},
    };
    for (const Case& c : cases) {
        // No image can be made in the out-of-range format, so an ARGB 8888 one stands in for it;
        // the call below still gets the bad number.
        int format = c.format < GR_FORMATS ? c.format : GR_FORMAT_ARGB_8888;
        TestImage image(format, {4, 4}, 3);
        // Level 0 is marked as well, since a refusal must not alter the source either. The image
        // has three levels, so the request for 40 has to be turned down before any level is
        // written.
        for (u32 l = 0; l < 3; ++l)
            std::memset(image.Level(l), 0x5A, LevelSize(image, l));
        ErrorLog errors;
        EXPECT_FALSE(ImgMipGenerate(image.bits, c.format, image.dims, nullptr, c.provided, c.requested));
        // A refusal is reported once, not once per level.
        EXPECT_EQ(errors.Lines().size(), 1u) << c.format;
        for (u32 l = 0; l < 3; ++l)
            for (size_t i = 0; i < LevelSize(image, l); ++i)
                ASSERT_EQ(image.Level(l)[i], 0x5A);
    }
    // With as many levels provided as requested there is nothing to make: the call succeeds and
    // leaves the filled level alone.
    TestImage image(GR_FORMAT_ARGB_8888, {4, 4}, 3);
    std::memset(image.Level(1), 0x5A, LevelSize(image, 1));
    EXPECT_TRUE(ImgMipGenerate(image.bits, image.format, image.dims, nullptr, 2, 2));
    EXPECT_EQ(image.Level(1)[0], 0x5A);
}

// ---- Block chains -----------------------------------------------------------------------------

// A DXT1 4 x 16 level (one column of four blocks) to 2 x 8: each destination block reads
// one pair of source blocks, rows 0-1 from the upper block and 2-3 from the lower, and
// its columns 2-3 repeat columns 0-1 (within one 5-bit step: the block is encoded again).
TEST(ImgMipGenerate, Dxt1ColumnReadsOneColumnOfBlocks) {
    // One colour per block, so a result taken from the wrong block shows. The channel values are
    // multiples of 8 in red and blue and of 4 in green, which the 5:6:5 endpoints of DXT1 can
    // hold.
    const u32 colours[4] = {Argb(255, 248, 0, 0), Argb(255, 0, 252, 0), Argb(255, 0, 0, 248), Argb(255, 248, 252, 248)};
    // The source level exactly as large as its blocks, so a read beyond them is caught.
    std::vector<u8> level0(4 * 8), level1(2 * 8, 0);
    for (unsigned b = 0; b < 4; ++b)
        ImgDxtEncodeSolidColor(reinterpret_cast<u32*>(level0.data() + 8 * b), colours[b], 0);
    void* bits[2] = {level0.data(), level1.data()};
    ASSERT_TRUE(ImgMipGenerate(bits, GR_FORMAT_DXT1, {4, 16}, nullptr, 1, 2));
    for (unsigned b = 0; b < 2; ++b) {
        u32 pixels[16];
        // Destination block b comes from source blocks 2b and 2b + 1, which start at bytes 16b and
        // 16b + 8.
        ImgDxtDecode(pixels, level1.data() + 8 * b, 1, 0);
        u32 top[16], bottom[16];
        ImgDxtDecode(top, level0.data() + 16 * b, 1, 0);
        ImgDxtDecode(bottom, level0.data() + 16 * b + 8, 1, 0);
        for (unsigned k = 0; k < 16; ++k) {
            // The first eight pixels are rows 0 and 1. The source blocks are solid, so pixel 0
            // speaks for the whole block.
            u32 expected = k < 8 ? top[0] : bottom[0];
            for (unsigned s = 0; s < 32; s += 8)
                EXPECT_NEAR(int(pixels[k] >> s & 255), int(expected >> s & 255), 8) << b << " pixel " << k;
        }
    }
}

TEST(ImgMipGenerate, DxtaAndThreeDcReduceTheirAlphaHalves) {
    // DXTA: one 2 x 2 group of 255, 0, 0, 0 in the top-left of an 8 x 8 level.
    std::vector<u32> alphas(64, 0);
    alphas[0] = 255u << 24;
    std::vector<u8> level0(4 * 8), level1(8, 0);
    for (unsigned b = 0; b < 4; ++b) {
        u32 pixels[16];
        // Gathers block b, at column b % 2 and row b / 2, out of the 8 x 8 picture. For b = 3, k =
        // 5 the texel is in row 5, column 5, index 45.
        for (unsigned k = 0; k < 16; ++k)
            pixels[k] = alphas[(b / 2 * 4 + k / 4) * 8 + b % 2 * 4 + k % 4];
        u32 count;
        ImgDxtEncode(reinterpret_cast<u32*>(level0.data() + 8 * b), &count, pixels, 3, 3);
    }
    void* bits[2] = {level0.data(), level1.data()};
    ASSERT_TRUE(ImgMipGenerate(bits, GR_FORMAT_DXTA, {8, 8}, nullptr, 1, 2));
    u32 out[16];
    ImgDxtDecode(out, level1.data(), 3, 3);
    // The mean of 255, 0, 0, 0 rounds to 64; the small allowance is for the block being encoded
    // again. The group next to it is all zero and must stay exactly so.
    EXPECT_NEAR(int(out[0] >> 24), 64, 2);
    EXPECT_EQ(out[1] >> 24, 0u);

    // 3Dc: x in bytes 0-7, y in 8-15; a level of x = 200, y = 40 keeps both.
    std::vector<u8> n0(4 * 16), n1(16, 0);
    // The two halves get different values, so a reducer that swapped them or used one for both
    // would fail.
    for (unsigned b = 0; b < 4; ++b) {
        ImgDxtEncodeSolidAlpha(reinterpret_cast<u32*>(n0.data() + 16 * b), 200);
        ImgDxtEncodeSolidAlpha(reinterpret_cast<u32*>(n0.data() + 16 * b + 8), 40);
    }
    void* nbits[2] = {n0.data(), n1.data()};
    ASSERT_TRUE(ImgMipGenerate(nbits, GR_FORMAT_3DC, {8, 8}, nullptr, 1, 2));
    u32 x[16] = {}, y[16] = {};
    ImgDxtDecodeAlpha(x, n1.data());
    ImgDxtDecodeAlpha(y, n1.data() + 8);
    // A half of one value can be stored exactly in its 8-bit endpoints, so no tolerance is needed
    // here.
    EXPECT_EQ(x[5] >> 24, 200u);
    EXPECT_EQ(y[5] >> 24, 40u);
}

}  // namespace
