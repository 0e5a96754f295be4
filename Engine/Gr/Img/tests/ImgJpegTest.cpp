// The JPEG decoder against djpeg on files cjpeg makes at test time, and on small files
// built here whose blocks hold only a DC term, so every sample is known exactly.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "Engine/Gr/Img/tests/ImgJpegTestUtil.h"

namespace {

// ---- Files built by hand --------------------------------------------------------------
// Quantisation all 1; DC symbols 0-11 coded on 4 bits (code = symbol); the AC table
// holds only end-of-block, one bit. A block whose DC coefficient is 8 (s - 128) decodes
// to the sample s everywhere.
struct MiniComp {
    // The id goes into both the frame and the scan header; h and v are the sampling factors,
    // packed into one byte there, so each must fit in 4 bits.
    u8 id, h, v;
    std::vector<int> samples;  // per block in decoding order; 128 when used up
};

// Describes a small baseline JPEG by its fields and turns it into bytes with Build. Tests set the
// fields, or patch the built bytes at fixed offsets from a marker, so the layout of the segments
// written by Build must stay as it is.
struct MiniJpeg {
    u16 width = 8, height = 8;
    std::vector<MiniComp> comps;
    std::vector<int> scan;  // frame component indices of the one scan; all when empty
    // Goes into the high half of the DQT table byte alone: the 64 entries stay one byte each
    // whatever the value.
    u8 dqtPrecision = 0;
    // Counts the segment's own two length bytes, as JPEG does. Zero leaves the segment out; any
    // other value must be at least 4, because Build stores the interval 1 in the first two body
    // bytes.
    u16 driLength = 0;      // a DRI segment of this length, before the frame
    bool eoi = true;

    // Appends entropy-coded bits, highest first, straight to the file being built, so nothing else
    // may be appended to that vector between the first Put and Flush.
    struct BitWriter {
        Bytes& out;
        u32 acc = 0;
        int bits = 0;
        void Put(u32 value, int count) {
            for (int i = count - 1; i >= 0; --i) {
                acc = acc << 1 | ((value >> i) & 1);
                if (++bits == 8) {
                    out.push_back(u8(acc));
                    // A 0xFF in entropy data would read as the start of a marker, so a zero byte
                    // is stuffed after it.
                    if (u8(acc) == 0xFF)
                        out.push_back(0);
                    acc = 0;
                    bits = 0;
                }
            }
        }
        // Fills the last partial byte with 1 bits, the padding JPEG prescribes. Put sets bits back
        // to 0 when the byte is full, which ends the loop; on a byte boundary nothing is written.
        void Flush() {
            while (bits)
                Put(1, 1);
        }
    };

    // The length is big-endian and includes its own two bytes but not the marker, so a body of 65
    // bytes is written with length 67. A body may hold at most 65533 bytes.
    static void Segment(Bytes& b, u8 marker, const Bytes& body) {
        b.push_back(0xFF);
        b.push_back(marker);
        b.push_back(u8((body.size() + 2) >> 8));
        b.push_back(u8(body.size() + 2));
        b.insert(b.end(), body.begin(), body.end());
    }

    Bytes Build() const {
        Bytes b = {0xFF, 0xD8};
        // The table byte has the precision in its high half and table number 0 in its low half;
        // the resize then adds 64 entries of 1.
        Bytes dqt = {u8(dqtPrecision << 4)};
        dqt.resize(65, 1);
        Segment(b, 0xDB, dqt);
        // Class and number byte (DC, table 0), then the 16 counts of codes by length: twelve codes
        // of 4 bits. Codes are assigned in counting order from 0000, so symbol 11 gets 1011.
        Bytes dht = {0x00, 0, 0, 0, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        for (u8 s = 0; s < 12; ++s)
            dht.push_back(s);
        // AC table 0 with a single one-bit code, which is therefore 0, for the symbol 0x00, end of
        // block. It shares one DHT segment with the DC table.
        Bytes ac = {0x10, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00};
        dht.insert(dht.end(), ac.begin(), ac.end());
        Segment(b, 0xC4, dht);
        if (driLength) {
            Bytes dri(driLength - 2, 0);
            dri[1] = 1;
            Segment(b, 0xDD, dri);
        }
        // Eight-bit samples, and height before width, as the frame header orders them. Tests that
        // patch the dimensions rely on height starting 5 bytes after the marker's first byte.
        Bytes sof = {8, u8(height >> 8), u8(height), u8(width >> 8), u8(width), u8(comps.size())};
        for (const MiniComp& c : comps) {
            sof.push_back(c.id);
            sof.push_back(u8(c.h << 4 | c.v));
            sof.push_back(0);
        }
        Segment(b, 0xC0, sof);
        std::vector<int> order = scan;
        if (order.empty())
            for (size_t i = 0; i < comps.size(); ++i)
                order.push_back(int(i));
        Bytes sos = {u8(order.size())};
        for (int i : order) {
            sos.push_back(comps[i].id);
            // DC table in the high half, AC table in the low half: table 0 for both.
            sos.push_back(0x00);
        }
        // These three bytes say coefficients 0 to 63 with no successive approximation, the values
        // a baseline scan must have.
        sos.push_back(0);
        sos.push_back(63);
        sos.push_back(0);
        Segment(b, 0xDA, sos);

        int hmax = 1, vmax = 1;
        for (const MiniComp& c : comps) {
            hmax = std::max<int>(hmax, c.h);
            vmax = std::max<int>(vmax, c.v);
        }
        BitWriter bw{b};
        // Per component: how many blocks were written, and the DC value the next difference is
        // taken from. No restart markers are written, so the predictions run through the whole
        // scan.
        std::vector<size_t> next(comps.size(), 0);
        std::vector<int> pred(comps.size(), 0);
        // Writes one block as the difference from the component's previous DC: its bit length t as
        // the Huffman symbol, then t bits, a negative difference being stored with 2^t - 1 added.
        // For samples 40 then 90, DC is -704 then -304: the first difference takes 10 bits holding
        // 319, the second is 400 in 9 bits. Samples from 0 to 255 give differences of at most 2040
        // in size, so t never passes 11, the last symbol of the DC table.
        auto block = [&](int k) {
            const MiniComp& c = comps[k];
            int s = next[k] < c.samples.size() ? c.samples[next[k]] : 128;
            ++next[k];
            int dc = 8 * (s - 128);
            int diff = dc - pred[k];
            pred[k] = dc;
            int mag = std::abs(diff), t = 0;
            while (mag >> t)
                ++t;
            bw.Put(u32(t), 4);
            if (t)
                bw.Put(u32(diff < 0 ? diff + (1 << t) - 1 : diff), t);
            bw.Put(0, 1);  // end of block
        };
        // A scan of one component is not interleaved: it holds just the blocks that cover the
        // component's own size, row by row, without filling up MCUs. With h 2 and hmax 2, a width
        // of 8 gives one block across, where an interleaved scan would hold two.
        if (order.size() == 1) {
            const MiniComp& c = comps[order[0]];
            int cw = (width * c.h + hmax - 1) / hmax, ch = (height * c.v + vmax - 1) / vmax;
            for (int i = 0; i < ((cw + 7) / 8) * ((ch + 7) / 8); ++i)
                block(order[0]);
        } else {
            // Interleaved scan: an MCU covers 8 hmax by 8 vmax pixels, and partial ones at the
            // edges are written whole. A 16 x 16 picture with 2 x 2 luma is one MCU of six blocks:
            // four luma, then one for each chroma component.
            int mx = (width + 8 * hmax - 1) / (8 * hmax), my = (height + 8 * vmax - 1) / (8 * vmax);
            for (int m = 0; m < mx * my; ++m)
                for (int k : order)
                    for (int n = 0; n < comps[k].h * comps[k].v; ++n)
                        block(k);
        }
        // Markers start on a byte boundary, so the last bits must be out before EOI is appended.
        bw.Flush();
        if (eoi) {
            b.push_back(0xFF);
            b.push_back(0xD9);
        }
        return b;
    }
};

// Offset of the 0xFF of the first such byte pair, or b.size() when there is none. It compares raw
// bytes without following segment lengths, so a pair inside a segment body would match too.
size_t FindMarker(const Bytes& b, u8 marker) {
    for (size_t i = 0; i + 1 < b.size(); ++i)
        if (b[i] == 0xFF && b[i + 1] == marker)
            return i;
    return b.size();
}

// Three components with ids 1, 2 and 3, the first with the given factors and the others 1 x 1.
// With no samples set, all blocks decode to 128, so a test needs to fill in only the components it
// looks at.
MiniJpeg Colour(u8 h0, u8 v0) {
    MiniJpeg j;
    j.comps = {{1, h0, v0, {}}, {2, 1, 1, {}}, {3, 1, 1, {}}};
    return j;
}

// Nonzero when the file is accepted. The level count is dropped, and format and dims are handed
// back even after a refusal, so check the result first.
u32 Identify(const Bytes& file, int* format = nullptr, Coord2u* dims = nullptr) {
    int f = 0;
    Coord2u d = {0, 0};
    u32 levels = 0;
    u32 ok = ImgJpegIdentify(file.data(), u32(file.size()), &f, &d, &levels);
    if (format)
        *format = f;
    if (dims)
        *dims = d;
    return ok;
}

}  // namespace

// ---- Against djpeg --------------------------------------------------------------------

struct DjpegCase {
    const char* name;
    const char* options;
    int channels;
    int maxDiff;     // per sample, or -1 to judge by PSNR
    // Read only when maxDiff is negative.
    double minPsnr;
};

// Pictures without subsampled chroma must match djpeg within 2 per sample; the subsampled ones are
// held to a PSNR of 40 instead.
TEST(ImgJpegDecode, MatchesDjpegOnCjpegFiles) {
    const DjpegCase cases[] = {
        {"4:4:4", "-quality 90 -sample 1x1", 3, 2, 0},
        {"grey", "-quality 90 -grayscale", 1, 2, 0},
        {"4:2:0", "-quality 90 -sample 2x2", 3, -1, 40},
        {"4:1:1", "-quality 90 -sample 4x1", 3, -1, 40},
        {"4:2:2 restart every MCU", "-quality 90 -sample 2x1 -restart 1B", 3, -1, 40},
        {"4:4:4 restart every MCU", "-quality 75 -sample 1x1 -restart 1B", 3, 2, 0},
    };
    JpegScratch dir;
    for (const DjpegCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Odd dims leave partial MCUs on the right and at the bottom.
        Bytes file = JpegCjpeg(dir, 77, 43, c.channels, c.options);
        ASSERT_FALSE(file.empty());
        int format = 0;
        std::vector<u8> ours = JpegDecodeSamples(file, &format);
        std::vector<u8> ref = JpegDjpeg(dir, file);
        ASSERT_EQ(format, c.channels == 3 ? GR_FORMAT_XRGB_8888 : GR_FORMAT_L_8);
        // Three samples per pixel for colour, although the format has four bytes. The sizes are
        // asserted before the comparison, which goes through both vectors together.
        ASSERT_EQ(ours.size(), size_t(77 * 43 * c.channels));
        ASSERT_EQ(ref.size(), ours.size());
        if (c.maxDiff >= 0)
            EXPECT_LE(JpegMaxDiff(ours, ref), c.maxDiff);
        else
            EXPECT_GE(JpegPsnr(ours, ref), c.minPsnr);
    }
}

// Noise gives long codes, large values and many stuffed 0xFF bytes in the entropy data;
// one scan per component makes each scan end where the next header must be found.
TEST(ImgJpegDecode, MatchesDjpegOnNoiseAndSeparateScans) {
    JpegScratch dir;
    // A cjpeg scan script: one scan for each component index.
    JpegWriteFile(dir.Path("scans.txt"), {'0', ';', '1', ';', '2', ';'});
    const std::string separate = " -scans " + dir.Path("scans.txt");
    const int w = 97, h = 61;
    // The fixed seed gives the same noise on every run.
    std::mt19937 rng(3);
    std::vector<u8> noise(size_t(w) * h * 3);
    for (u8& v : noise)
        v = u8(rng());
    const struct {
        const char* name;
        bool noisy;
        std::string options;
    } cases[] = {
        {"noise", true, "-quality 95 -sample 1x1"},
        {"noise, restarts", true, "-quality 95 -sample 1x1 -restart 2B"},
        {"separate scans", false, "-quality 90 -sample 1x1" + separate},
        {"noise, separate scans, restarts", true, "-quality 95 -sample 1x1 -restart 1B" + separate},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file = JpegCjpeg(dir, w, h, 3, c.options, c.noisy ? noise : JpegTestPicture(w, h, 3));
        ASSERT_FALSE(file.empty());
        std::vector<u8> ours = JpegDecodeSamples(file);
        std::vector<u8> ref = JpegDjpeg(dir, file);
        ASSERT_EQ(ours.size(), size_t(w * h * 3));
        ASSERT_EQ(ref.size(), ours.size());
        // The per-sample limit can apply to all these cases because none of them subsamples
        // chroma.
        EXPECT_LE(JpegMaxDiff(ours, ref), 2);
    }
}

// Restart markers count 0 to 7 in turn; here they get random numbers, and the decoded samples must
// stay exactly the same, so the decoder may not depend on the number.
TEST(ImgJpegDecode, RestartMarkersInAnyOrder) {
    JpegScratch dir;
    Bytes file = JpegCjpeg(dir, 40, 24, 3, "-quality 85 -sample 2x2 -restart 1B");
    ASSERT_FALSE(file.empty());
    std::vector<u8> straight = JpegDecodeSamples(file);
    ASSERT_FALSE(straight.empty());
    size_t sos = FindMarker(file, 0xDA);
    std::mt19937 rng(7);
    int renumbered = 0;
    // Starting at the scan header keeps the tables untouched. In entropy data a 0xFF that is not a
    // marker is followed by a zero, so the pairs found are restart markers.
    for (size_t i = sos; i + 1 < file.size(); ++i)
        if (file[i] == 0xFF && file[i + 1] >= 0xD0 && file[i + 1] <= 0xD7) {
            file[i + 1] = u8(0xD0 + rng() % 8);
            ++renumbered;
        }
    // With 2 x 2 luma an MCU is 16 x 16, so 40 x 24 pixels make 3 x 2 MCUs, with five restart
    // markers between them.
    EXPECT_GE(renumbered, 5);
    EXPECT_EQ(JpegDecodeSamples(file), straight);
}

// ---- Exact samples ----------------------------------------------------------------------

TEST(ImgJpegDecode, ColourConversionClampsAndRounds) {
    // R = 128 + 1.402 x 127 = 306, clamped to 255; G = 128 - 0.714 x 127 = 37.3, rounded to 37; B
    // stays 128, as Cb is neutral.
    MiniJpeg j = Colour(1, 1);
    j.width = j.height = 1;
    j.comps[0].samples = {128};
    j.comps[1].samples = {128};
    j.comps[2].samples = {255};
    std::vector<u8> rgb = JpegDecodeSamples(j.Build());
    EXPECT_EQ(rgb, (std::vector<u8>{255, 37, 128}));
}

TEST(ImgJpegDecode, GreyWithFactorTwoNeedsNoResampling) {
    MiniJpeg j;
    j.width = j.height = 16;
    // The factors equal the frame's maximum, so the component has full resolution: four blocks,
    // two by two, one for each 8 x 8 quarter of the picture.
    j.comps = {{1, 2, 2, {10, 60, 110, 250}}};
    std::vector<u8> grey = JpegDecodeSamples(j.Build());
    ASSERT_EQ(grey.size(), 256u);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            ASSERT_EQ(grey[y * 16 + x], (std::vector<int>{10, 60, 110, 250})[(y / 8) * 2 + x / 8]) << x << "," << y;
}

TEST(ImgJpegDecode, OnePixelWideDoublesTheChromaSample) {
    // Chroma halved across; the one chroma sample of each row serves the pixel.
    MiniJpeg j = Colour(2, 1);
    j.width = 1;
    j.height = 8;
    // The MCU is 16 pixels wide, so it has a second luma block, which lies wholly outside the
    // one-pixel picture; its 30 must not show up.
    j.comps[0].samples = {100, 30};
    j.comps[1].samples = {200};
    j.comps[2].samples = {90};
    std::vector<u8> rgb = JpegDecodeSamples(j.Build());
    ASSERT_EQ(rgb.size(), 24u);
    // R = 100 + 1.402 (90 - 128), G = 100 - 0.344 (200 - 128) - 0.714 (90 - 128), B = 100 + 1.772 (200 - 128)
    for (int y = 0; y < 8; ++y)
        EXPECT_EQ((std::vector<u8>(rgb.begin() + y * 3, rgb.begin() + y * 3 + 3)), (std::vector<u8>{47, 102, 228}));
}

TEST(ImgJpegDecode, BlocksNoScanReachesAreMidGrey) {
    // Only the luma scan is present: chroma stays at 128 and the picture is grey, not
    // whatever the heap held.
    MiniJpeg j = Colour(1, 1);
    j.width = j.height = 16;
    j.comps[0].samples = {20, 80, 140, 200};
    j.scan = {0};
    std::vector<u8> rgb = JpegDecodeSamples(j.Build());
    ASSERT_EQ(rgb.size(), 16u * 16 * 3);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            // With both chroma samples at 128 the colour terms vanish, so R, G and B all equal the
            // luma of the pixel's block.
            u8 want = u8((std::vector<int>{20, 80, 140, 200})[(y / 8) * 2 + x / 8]);
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(rgb[(y * 16 + x) * 3 + c], want) << x << "," << y;
        }
}

// ---- Refusals -----------------------------------------------------------------------------

TEST(ImgJpegIdentify, ComponentIdsAndSamplingFactors) {
    struct Case {
        u8 ids[3];
        u8 h0, h1;
        bool accepted;
    } cases[] = {
        {{0, 1, 2}, 1, 1, true},  {{1, 2, 3}, 2, 1, true}, {{1, 2, 4}, 1, 1, false},
        {{1, 2, 3}, 4, 2, true},  // ratios 1, 2, 4
        {{1, 2, 3}, 3, 2, false},  // 3 / 2 is not whole
    };
    for (const Case& c : cases) {
        MiniJpeg j = Colour(c.h0, 1);
        // The third component keeps factor 1, and h0 is the largest factor in each row, so the
        // ratios tested are h0 / h1 and h0 / 1.
        j.comps[1].h = c.h1;
        for (int i = 0; i < 3; ++i)
            j.comps[i].id = c.ids[i];
        int format = 0;
        Coord2u dims = {0, 0};
        EXPECT_EQ(Identify(j.Build(), &format, &dims) != 0, c.accepted)
            << int(c.ids[0]) << int(c.ids[1]) << int(c.ids[2]) << " h " << int(c.h0) << "," << int(c.h1);
        if (c.accepted) {
            EXPECT_EQ(format, GR_FORMAT_XRGB_8888);
            EXPECT_EQ(dims.x, 8u);
            EXPECT_EQ(dims.y, 8u);
        }
    }
}

TEST(ImgJpegIdentify, RefusesOtherFrameKindsAndTruncatedHeaders) {
    Bytes file = MiniJpeg{.comps = {{1, 1, 1, {}}}}.Build();
    ASSERT_NE(Identify(file), 0u);
    size_t sof = FindMarker(file, 0xC0);
    // Progressive, lossless, arithmetic-coded and differential frames. Only the marker byte
    // changes, so the refusal must come from the frame kind.
    for (u8 kind : {0xC2, 0xC3, 0xC9, 0xC5}) {
        Bytes other = file;
        other[sof + 1] = kind;
        EXPECT_EQ(Identify(other), 0u) << std::hex << int(kind);
    }
    // The last cut ends between the two bytes of the width, inside the frame header.
    for (size_t cut : {size_t(0), size_t(1), size_t(2), sof, sof + 8})
        EXPECT_EQ(Identify(Bytes(file.begin(), file.begin() + cut)), 0u) << cut;
    // An image too large to hold is refused with one line naming it.
    ErrorLog log;
    Bytes huge = file;
    // Height and width, two bytes each, become 65535.
    for (size_t i = sof + 5; i < sof + 9; ++i)
        huge[i] = 0xFF;
    EXPECT_EQ(Identify(huge), 0u);
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_EQ(log.Lines()[0], "ImgJpegIdentify: image of 65535 x 65535 is too large");
}

TEST(ImgJpegDecode, FailuresLogOnceAndLeaveTheLevelUntouched) {
    struct Case {
        const char* name;
        Bytes file;
        // Whether ImgJpegIdentify still accepts the file. In the cases below, faulty tables and
        // DRI are refused there already, while faults from the scan header onwards show only in
        // decoding.
        bool identifies;
    };
    MiniJpeg base = Colour(2, 2);
    base.width = base.height = 16;
    base.comps[0].samples = {40, 90, 160, 220};
    Bytes good = base.Build();

    MiniJpeg dqt16 = base;
    dqt16.dqtPrecision = 1;
    MiniJpeg dri5 = base;
    dri5.driLength = 5;
    MiniJpeg noEoi = base;
    noEoi.eoi = false;
    Bytes overSubscribed = good;  // DC lengths: three codes of one bit
    size_t dht = FindMarker(good, 0xC4);
    // Only two codes of one bit can exist. The count of 4-bit codes drops from 12 to 9 so that the
    // total stays 12 and the segment length still fits; the code lengths alone are wrong.
    overSubscribed[dht + 5] = 3;
    overSubscribed[dht + 5 + 3] = 9;
    Bytes badTableId = good;  // the scan names DC table 4
    size_t sos = FindMarker(good, 0xDA);
    // Past the marker, the length, the component count and the first component's id lies its table
    // byte.
    badTableId[sos + 6] = 0x40;
    // Takes off EOI and the last 4 bytes of entropy data. The six blocks need 68 bits, 9 bytes
    // before stuffing, so the data ends in the middle of the picture.
    Bytes truncated(good.begin(), good.end() - 6);
    // The bit reader reads at most 3 bytes past the one that holds the last bit it uses:
    // 4 plain bytes before EOI leave the scan without the marker that must follow it.
    Bytes strayBytes = good;
    strayBytes.insert(strayBytes.end() - 2, 4, 0x55);

    Case cases[] = {
        {"16-bit quantisation", dqt16.Build(), false},
        {"DRI of length 5", dri5.Build(), false},
        {"over-subscribed Huffman table", overSubscribed, false},
        {"no EOI", noEoi.Build(), true},
        {"table id 4 in the scan", badTableId, true},
        {"entropy data cut short", truncated, true},
        {"plain bytes between the scan and EOI", strayBytes, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int format = 0;
        Coord2u dims = {0, 0};
        u32 levels = 0;
        EXPECT_EQ(ImgJpegIdentify(c.file.data(), u32(c.file.size()), &format, &dims, &levels) != 0, c.identifies);
        TestImage image(GR_FORMAT_XRGB_8888, {16, 16});
        // A known fill, so that any byte the failing decoder writes is found below.
        memset(image.Level(), 0xA5, 16 * 16 * 4);
        ErrorLog log;
        // Called with the true format and size even where identification failed, so the decoder
        // has to detect the faulty tables itself.
        EXPECT_FALSE(
            ImgJpegDecode(c.file.data(), u32(c.file.size()), GR_FORMAT_XRGB_8888, {16, 16}, 1, image.bits, nullptr));
        ASSERT_EQ(log.Lines().size(), 1u);
        EXPECT_EQ(log.Lines()[0], "Error decoding JPEG data!");
        for (int i = 0; i < 16 * 16 * 4; ++i)
            ASSERT_EQ(image.Level()[i], 0xA5) << i;
    }
    // The unaltered file decodes, with every luma block where it belongs.
    std::vector<u8> rgb = JpegDecodeSamples(good);
    ASSERT_EQ(rgb.size(), 16u * 16 * 3);
    // The first pixel lies in the first luma block and the last pixel in the fourth; chroma is
    // neutral, so red equals luma.
    EXPECT_EQ(rgb[0], 40);
    EXPECT_EQ(rgb[(15 * 16 + 15) * 3], 220);
}
