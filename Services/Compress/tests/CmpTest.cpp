/*
 * Exercises the compressor, decompressor, Huffman coder and bit reader from outside, with fixed
 * pseudo-random sources so that a failure repeats exactly. Small helpers wrap the calls: one pair
 * compresses and decompresses byte vectors, another makes noise, text and float data, and a log
 * capture records error messages. Valid or broken streams the encoder would not emit are assembled
 * bit by bit with a stream builder that has its own copy of the pair code lengths and its own code
 * assignment, so only the bit writer is shared with the code under test. The tests then go from
 * exact streams and round trips to delta streams, corrupt input and sizes claimed by outside data.
 * The byte generators feed pinned digests, so changing them breaks tests that look unrelated.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Core/Platform/Common/Log.h"
#include "Core/Standalone/TestMain/QuitAtLook.h"
#include "Core/Platform/Linux/Standalone/Mem.h"
#include "Services/Compress/CmpApi.h"
#include "Services/Compress/CmpHuff.h"
#include "Services/Compress/CmpIo.h"

namespace {

using Bytes = std::vector<u8>;

// Gives the compressor room for the source's own size, which is enough because data that does not
// shrink comes back as a plain copy. The vector is then cut to the length reported in outBytes.
Bytes Compress(const Bytes& source, const Bytes* old = nullptr) {
    Bytes out(source.size() + 1);  // one spare byte so out.data() is never null
    unsigned outBytes = 0;
    CmpCompress(out.data(), &outBytes, source.data(), unsigned(source.size()), old ? old->data() : nullptr,
                old ? unsigned(old->size()) : 0, 0);
    out.resize(outBytes);
    return out;
}

// Puts one guard byte of 0xCD behind the output and checks it after decoding, so a write just past
// the end shows up even without a sanitizer. The guard is removed before returning, and out has
// outputBytes bytes whether or not decoding succeeded.
bool Decompress(const Bytes& stream, unsigned outputBytes, Bytes* out, const Bytes* old = nullptr) {
    out->assign(outputBytes + 1, 0xCD);
    bool ok = CmpDecompress(out->data(), outputBytes, stream.data(), unsigned(stream.size()),
                            old ? old->data() : nullptr, old ? unsigned(old->size()) : 0);
    EXPECT_EQ((*out)[outputBytes], 0xCD) << "wrote past the output";
    out->resize(outputBytes);
    return ok;
}

// Lists each word's lowest byte first, the order CmpBitWriter::Store uses: 0x02011406 becomes 06
// 14 01 02. Expected streams can thus be written as words whose bits read from left to right.
Bytes WordsToBytes(const std::vector<u32>& words) {
    Bytes bytes;
    for (u32 w : words)
        for (int i = 0; i < 4; ++i)
            bytes.push_back(u8(w >> (8 * i)));
    return bytes;
}

// Deterministic pseudo-random bytes.
Bytes Noise(size_t count, u32 seed) {
    Bytes bytes(count);
    for (auto& b : bytes) {
        // A linear congruential step modulo 2^32. The low bits of such a generator repeat after
        // short periods, so the top byte is the one taken; using the low byte would add repeats
        // the compressor could find.
        seed = seed * 1664525 + 1013904223;
        b = u8(seed >> 24);
    }
    return bytes;
}

// The seed is fixed, so a shorter text is a prefix of a longer one. The divisor 12 must match the
// number of entries in words, and the final resize may cut the last word in the middle.
Bytes Text(size_t count) {
    static const char* words[] = {"mesh ", "texture ", "the ", "voxel ", "shader ", "of ", "frame ", "light\n",
                                  "package ", "curve ", "and ", "a "};
    Bytes bytes;
    u32 seed = 7;
    while (bytes.size() < count) {
        seed = seed * 1664525 + 1013904223;
        const char* w = words[(seed >> 16) % 12];
        bytes.insert(bytes.end(), w, w + strlen(w));
    }
    bytes.resize(count);
    return bytes;
}

Bytes Floats(size_t count) {
    Bytes bytes;
    for (unsigned i = 0; bytes.size() < count; ++i) {
        // The two remainders have periods 977 and 13, so the values repeat only after 977 * 13 =
        // 12701 floats, or 50804 bytes, which is farther than a 32768-byte back-reference reaches.
        // For i = 14 the value is 1.75 - 1 = 0.75.
        float f = float(i % 977) * 0.125f - float(i % 13);
        const u8* p = reinterpret_cast<const u8*>(&f);
        bytes.insert(bytes.end(), p, p + 4);
    }
    bytes.resize(count);
    return bytes;
}

// Collects error messages for as long as it lives. The callback is a static function with no
// object to write to, so the list is static too: constructing another capture empties it, and a
// test must read it before that happens.
struct LogCapture {
    LogCapture() {
        s_errors.clear();
        LogAddCallback(Capture);
    }
    ~LogCapture() { LogRemoveCallback(Capture); }
    // Keeps errors only, so messages of other severities do not upset the tests that expect an
    // exact number of entries.
    static void Capture(int severity, const wchar* text) {
        if (severity == LOG_TYPE_ERROR)
            s_errors.push_back(text);
    }
    static inline std::vector<std::u16string> s_errors;
};

// ---- An independent writer of hand-made streams --------------------------------------

// The description pair code's lengths by code length L (row) and run r (column).
u8 PairLength(unsigned pair) {
    // Repeats the first 15 rows of the table in CmpHuff.cpp instead of sharing them, so a changed
    // entry there makes the hand-made streams fail to decode. Both copies have to agree with the
    // stored format.
    static const u8 rows[15][8] = {
        {4, 6, 6, 9, 10, 9, 10, 5},      {10, 16, 16, 16, 16, 16, 16, 16}, {10, 13, 16, 16, 16, 16, 16, 16},
        {7, 9, 10, 9, 12, 16, 16, 16},   {6, 8, 10, 11, 11, 11, 13, 13},   {6, 7, 10, 10, 11, 11, 16, 11},
        {5, 7, 9, 10, 12, 12, 14, 13},   {4, 7, 8, 9, 10, 12, 12, 12},     {3, 6, 7, 9, 9, 10, 11, 9},
        {3, 5, 7, 8, 9, 10, 10, 10},     {3, 5, 6, 8, 10, 11, 12, 15},     {4, 6, 8, 11, 11, 15, 16, 16},
        {4, 6, 8, 11, 13, 15, 15, 14},   {7, 10, 11, 14, 15, 16, 16, 16},  {11, 13, 14, 16, 16, 16, 16, 16}};
    // Here run counts from 0, so pair 224 is length 0 with run index 7, which means eight symbols.
    unsigned length = pair & 31, run = pair >> 5;
    if (length < 15)
        return rows[length][run];
    // Covers the rows not listed above: pairs 15, 16 and 17 have 15 bits and the remaining ones
    // 16. Pair 47, for example, is length 15 with run index 1 and gets 16.
    return (length <= 17 && run == 0) ? 15 : 16;
}

// Canonical codes: lengths upward, symbols upward, c from 1 counting down, 2c + 1 per length.
std::vector<CmpHuffCode> Canonical(const std::vector<u8>& lengths) {
    std::vector<CmpHuffCode> codes(lengths.size(), CmpHuffCode{0, 0});
    // Must be signed: a complete code leaves c at -1, and 2 * -1 + 1 keeps it there for the
    // remaining lengths. For lengths {1, 2, 2} symbol 0 gets 1, c goes from 0 to 1, and symbols 1
    // and 2 get 01 and 00.
    long long c = 1;
    for (unsigned length = 1; length < 32; ++length) {
        for (size_t s = 0; s < lengths.size(); ++s)
            if (lengths[s] == length)
                codes[s] = {length, u32(c--)};
        c = 2 * c + 1;
    }
    return codes;
}

// Assembles a stream field by field. The calls return the builder so fields can be chained, except
// Description, which returns the codes needed to write symbols later. The order of calls is the
// order of bits, so a test must follow the stream layout itself. Content beyond 4096 bytes would
// be dropped silently by the writer.
class StreamBuilder {
public:
    StreamBuilder() : m_buffer(4096), m_writer(m_buffer.data(), 4096) {
        std::vector<u8> pairLengths(256);
        for (unsigned p = 0; p < 256; ++p)
            pairLengths[p] = PairLength(p);
        m_pairCodes = Canonical(pairLengths);
    }
    StreamBuilder& Bits(unsigned n, u32 value) {
        m_writer.Write(n, value);
        return *this;
    }
    // Takes run as the real count, 1 to 8, and length as 0 to 31. Pair(8, 1) selects entry 32 * 7
    // + 1 = 225.
    StreamBuilder& Pair(unsigned run, unsigned length) {
        const CmpHuffCode& code = m_pairCodes[32 * (run - 1) + length];
        return Bits(code.bitCount, code.value);
    }
    // A description of the given lengths; returns their codes.
    std::vector<CmpHuffCode> Description(const std::vector<u8>& lengths) {
        // The count is the vector's full size, trailing zero lengths included, while the encoder
        // trims unused symbols at the top. An empty vector writes just 16 zero bits, an alphabet
        // without symbols.
        Bits(16, unsigned(lengths.size()));
        for (size_t top = lengths.size(); top;) {
            unsigned run = 1;
            // The test run < top keeps the index from passing symbol 0. Lengths {1, 0, 0} give the
            // pairs (2, 0) and (1, 1), working from the top symbol down.
            while (run < 8 && run < top && lengths[top - 1 - run] == lengths[top - 1])
                ++run;
            Pair(run, lengths[top - 1]);
            top -= run;
        }
        return Canonical(lengths);
    }
    // A symbol with bitCount 0 writes nothing, which is right for the single symbol of an alphabet
    // but would also hide the use of a symbol that has no code.
    StreamBuilder& Symbol(const std::vector<CmpHuffCode>& codes, unsigned symbol) {
        return Bits(codes[symbol].bitCount, codes[symbol].value);
    }
    // Flush pads the last word with zero bits, so the result is a multiple of 4 bytes and a
    // decoder may read that padding. Later fields would start in a new word, so this is the last
    // call on a builder.
    Bytes Finish() {
        m_writer.Flush();
        return Bytes(m_buffer.begin(), m_buffer.begin() + m_writer.Bytes());
    }

private:
    // Must stay declared before m_writer, whose constructor takes this buffer's address. The
    // writer keeps that pointer, so a copied builder would go on writing into the original's
    // buffer; the tests pass builders by reference.
    Bytes m_buffer;
    CmpBitWriter m_writer;
    std::vector<CmpHuffCode> m_pairCodes;
};

// Lengths of count symbols, all 0 except the listed ones.
std::vector<u8> Lengths(unsigned count, std::initializer_list<std::pair<unsigned, u8>> set) {
    std::vector<u8> lengths(count, 0);
    for (auto [symbol, length] : set)
        lengths[symbol] = length;
    return lengths;
}

// The distance code of v (largest code whose base does not exceed it) and its extra bits.
void DistanceCode(u32 v, unsigned* code, unsigned* extraBits, u32* extra) {
    // Searches from the top code down and always ends, since code 0 has base 0. Two codes share
    // each power of two: for v = 100, code 14 has base 128, too large, and code 13 has base 3 << 5
    // = 96, which leaves 5 extra bits holding 4.
    for (unsigned c = 61;; --c) {
        u32 base = c < 2 ? c : (2u + (c & 1)) << (c / 2 - 1);
        if (base <= v) {
            *code = c;
            *extraBits = c < 2 ? 0 : c / 2 - 1;
            *extra = v - base;
            return;
        }
    }
}

}  // namespace

// ---- Stored form and exact streams ---------------------------------------------------

TEST(CmpTest, ShortAndIncompressibleSourcesAreStored) {
    // Seven equal bytes stay stored although they repeat: a compressed stream is made of whole
    // words and must save at least 4 bytes, and no word fits into 3. A stored stream is told from
    // a compressed one by being as long as the output.
    for (size_t size : {0, 1, 7, 2000}) {
        Bytes source = size == 2000 ? Noise(size, 3) : Bytes(size, 0x41);
        Bytes stream = Compress(source);
        EXPECT_EQ(stream, source) << size;
        Bytes out;
        EXPECT_TRUE(Decompress(stream, unsigned(size), &out)) << size;
        EXPECT_EQ(out, source) << size;
    }
}

// A back-reference reaches at most 32768 bytes back: noise followed by a copy of its
// start compresses when the copy lies exactly that far back and is stored one byte
// farther on.
TEST(CmpTest, BackReferencesReachExactlyTheWindow) {
    for (size_t gap : {32768, 32769}) {
        Bytes source = Noise(gap, 5);
        source.insert(source.end(), source.begin(), source.begin() + 4000);
        Bytes stream = Compress(source);
        if (gap == 32768)
            EXPECT_LT(stream.size(), gap + 200) << gap;
        else
            EXPECT_EQ(stream, source) << gap;
        Bytes out;
        EXPECT_TRUE(Decompress(stream, unsigned(source.size()), &out)) << gap;
        EXPECT_EQ(out, source) << gap;
    }
}

// The words pin the layout from the first bit. 0x02011406 splits into the fields 0, 2 and 0x0114 =
// 276, the literal/length symbol count. In the second case that count is 0x011D = 285, so symbol
// 284, the 258-byte length, is in use.
TEST(CmpTest, ByteRunsCompressToExactStreams) {
    // One literal, then back-references of distance 1 (the distance alphabet has a
    // single symbol and so a zero-bit code).
    struct Case {
        Bytes source;
        std::vector<u32> words;
    } cases[] = {
        {Bytes(64, 0x41),
         {0x02011406, 0xD0842108, 0x42108421, 0x08421084, 0x21084210, 0x8906D084, 0x21084224, 0x00064280}},
        {Bytes(300, 0x00),
         {0x02011D06, 0x90483484, 0x21084210, 0x84210842, 0x10842108, 0x42108421, 0x08421080, 0x381B0001,
          0x908E0000}},
    };
    for (const Case& c : cases) {
        Bytes stream = Compress(c.source);
        EXPECT_EQ(stream, WordsToBytes(c.words)) << c.source.size();
        Bytes out;
        EXPECT_TRUE(Decompress(stream, unsigned(c.source.size()), &out));
        EXPECT_EQ(out, c.source);
    }
}

TEST(CmpTest, MaximalRunsRepeatThePreviousByte) {
    // Literal 'Z' then three back-references of distance 1 and length 258.
    StreamBuilder b;
    // A plain stream opens with these two 4-bit fields, followed by the literal/length
    // description, the distance description and one more 4-bit field ahead of the symbols.
    b.Bits(4, 0).Bits(4, 2);
    // Two symbols of length 1 share the single bit: 'Z' comes first and gets 1, symbol 284 gets 0.
    auto litLen = b.Description(Lengths(285, {{'Z', 1}, {284, 1}}));
    // One symbol of length 0 is the zero-bit code, so the copies below carry no distance bits at
    // all.
    b.Description(Lengths(1, {}));
    b.Bits(4, 0).Symbol(litLen, 'Z');
    for (int i = 0; i < 3; ++i)
        b.Symbol(litLen, 284);
    Bytes out;
    EXPECT_TRUE(Decompress(b.Finish(), 1 + 3 * 258, &out));
    EXPECT_EQ(out, Bytes(1 + 3 * 258, 'Z'));

    Bytes run(1 + 40 * 258, 'Z');
    Bytes stream = Compress(run);
    EXPECT_LE(stream.size(), 64u);
    EXPECT_TRUE(Decompress(stream, unsigned(run.size()), &out));
    EXPECT_EQ(out, run);
}

TEST(CmpTest, TwentyEqualLengthsAreWrittenAsRunsOfEightEightFour) {
    // One used symbol (19): S = 20, every length 0, pairs (8, 0), (8, 0), (4, 0).
    u32 frequencies[32] = {};
    // The highest used symbol sets the count, so S is 20 even though the alphabet has 32 entries;
    // symbols 20 to 31 are not described.
    frequencies[19] = 5;
    CmpHuffCode codes[32];
    u8 buffer[16] = {};
    CmpBitWriter writer(buffer, sizeof(buffer));
    CmpHuffBuildEncoder(codes, 32, frequencies, &writer);
    writer.Flush();
    // The description takes 16 bits for S, 5 for each (8, 0) pair and 9 for (4, 0): 35 bits, which
    // Flush stores as two words.
    ASSERT_EQ(writer.Bytes(), 8u);
    EXPECT_EQ(Bytes(buffer, buffer + 8), WordsToBytes({0x00144202, 0xA0000000}));
    EXPECT_EQ(codes[19].bitCount, 0u);

    CmpBitReader reader(buffer, 8);
    CmpHuffDecoder decoder;
    ASSERT_TRUE(CmpHuffBuildDecoder(&decoder, &reader));
    // A zero-bit code consumes nothing, so the same symbol can be decoded again and again. After
    // 35 of the 64 bits the reader still has input left, and Overrun() stays false.
    EXPECT_EQ(CmpHuffDecode(decoder, &reader), 19);
    EXPECT_EQ(CmpHuffDecode(decoder, &reader), 19);
    EXPECT_FALSE(reader.Overrun());
}

TEST(CmpTest, BuiltDecoderMatchesEncoderCodes) {
    // Skewed counts give codes longer than the 8-bit direct table.
    u32 frequencies[40];
    // Doubling counts make the tree nearly a chain, where each halving of the count costs about
    // one more bit. The rarest symbols go past TABLE_BITS, so decoding also passes through
    // CmpHuffDecodeLong. Symbols 25 to 29 repeat the counts of 0 to 4, which tests how ties are
    // ordered.
    for (unsigned i = 0; i < 40; ++i)
        frequencies[i] = i < 30 ? 1u << (i % 25) : 0;
    CmpHuffCode codes[40];
    CmpHuffBuildEncoder(codes, 40, frequencies, nullptr);
    unsigned longest = 0;
    u8 buffer[1024] = {};
    CmpBitWriter writer(buffer, sizeof(buffer));
    for (unsigned s = 0; s < 30; ++s) {
        longest = std::max(longest, unsigned(codes[s].bitCount));
        CmpHuffWriteSymbol(&writer, codes, s);
    }
    writer.Flush();
    EXPECT_GT(longest, 8u);
    CmpHuffDecoder decoder;
    // The buffer holds symbols but no description, because the encoder got no writer. The decoder
    // derives its lengths from the same frequencies, so both sides must break ties alike.
    CmpHuffBuild(&decoder, 40, frequencies);
    CmpBitReader reader(buffer, writer.Bytes());
    // A wrong code length would shift the bits of the symbols after it, so this sequence checks
    // the lengths as well as the values.
    for (int s = 0; s < 30; ++s)
        EXPECT_EQ(CmpHuffDecode(decoder, &reader), s);
}

// ---- Round trips ---------------------------------------------------------------------

TEST(CmpTest, RoundTrips) {
    Bytes mixed = Text(50000);
    Bytes noise = Noise(30000, 11);
    mixed.insert(mixed.end(), noise.begin(), noise.end());
    Bytes floats = Floats(40000);
    mixed.insert(mixed.end(), floats.begin(), floats.end());
    struct Case {
        const char* name;
        Bytes source;
    } cases[] = {
        {"eight bytes", {1, 2, 3, 1, 2, 3, 1, 2}},
        {"text", Text(20000)},
        {"floats", Floats(100000)},
        {"many blocks", Text(700000)},
        {"mixed", mixed},
    };
    for (const Case& c : cases) {
        Bytes stream = Compress(c.source);
        unsigned size = unsigned(c.source.size());
        // Equal sizes mean the stored form, which need not be a multiple of 4. Anything else must
        // be whole words and at least one word shorter than the source.
        if (stream.size() != size) {
            EXPECT_EQ(stream.size() % 4, 0u) << c.name;
            EXPECT_LE(stream.size() + 4, size) << c.name;
        }
        Bytes out;
        EXPECT_TRUE(Decompress(stream, size, &out)) << c.name;
        EXPECT_EQ(out, c.source) << c.name;
        // The check without an output knows the one size the stream restores.
        EXPECT_TRUE(CmpDecompressCheck(size, stream.data(), unsigned(stream.size()), nullptr, 0)) << c.name;
        if (stream.size() != size) {
            // Both wrong claims are still larger than the stream, since it is at least 4 bytes
            // shorter than the source. They are therefore decoded and rejected for restoring
            // another size, not taken for the stored form.
            LogCapture log;
            EXPECT_FALSE(CmpDecompressCheck(size + 1, stream.data(), unsigned(stream.size()), nullptr, 0)) << c.name;
            EXPECT_FALSE(CmpDecompressCheck(size - 1, stream.data(), unsigned(stream.size()), nullptr, 0)) << c.name;
        }
        // Trailing bytes past the last whole word are ignored.
        if (stream.size() != size) {
            // One more byte still leaves the stream shorter than the output, so it is not mistaken
            // for stored data. CmpBitReader rounds the byte count down to a multiple of 4 and
            // never loads the extra byte.
            Bytes padded = stream;
            padded.push_back(0xFF);
            EXPECT_TRUE(Decompress(padded, size, &out)) << c.name;
            EXPECT_EQ(out, c.source) << c.name;
        }
    }
}

// A long compression (a package's large file) hears a quit: it looks for the signal once
// per block of its source and stops at the look that found it, with nothing to use. A
// source of less than a block is never stopped, and one it was not asked to stop makes
// the same stream as CmpCompress.
TEST(CmpTest, CompressionThatMayQuitStopsAtTheNextBlock) {
    const Bytes source = Text(4 * QUIT_LOOK_BYTES + 1000);
    Bytes out(source.size());
    unsigned outBytes = 0;
    {
        // With 0 the helper only counts looks and the compression runs to its end. Four full
        // blocks give four looks; the last 1000 bytes do not add one.
        CQuitAtLook counted(0);
        ASSERT_TRUE(CmpCompressUnlessQuit(out.data(), &outBytes, source.data(), unsigned(source.size())));
        EXPECT_EQ(counted.Looks(), 4u);
        out.resize(outBytes);
        EXPECT_EQ(out, Compress(source));
    }
    {
        CQuitAtLook quit(2);
        // The first run cut out down to its stream, so it has to regain the full source size
        // before it serves as an output buffer again.
        out.assign(source.size(), 0);
        EXPECT_FALSE(CmpCompressUnlessQuit(out.data(), &outBytes, source.data(), unsigned(source.size())));
        EXPECT_EQ(quit.Looks(), 2u);
        // A length of 0 keeps a caller from using the part of the stream made before the stop.
        EXPECT_EQ(outBytes, 0u);
        EXPECT_TRUE(QuitStopped());
    }
    {
        CQuitAtLook quit(0);
        // The signal is already set before the compression starts. A source one byte short of a
        // block never looks for it, so the call still succeeds.
        QuitSignalSet(SIGTERM);
        const Bytes small = Text(QUIT_LOOK_BYTES - 1);
        out.assign(small.size(), 0);
        EXPECT_TRUE(CmpCompressUnlessQuit(out.data(), &outBytes, small.data(), unsigned(small.size())));
        EXPECT_EQ(quit.Looks(), 0u);
        out.resize(outBytes);
        EXPECT_EQ(out, Compress(small));
    }
}

// The encoder's streams are part of stored packages: these pin the exact bytes (their
// length and a 64-bit FNV-1a digest) that it makes for mixed sources, plain and delta.
TEST(CmpTest, StreamsStayByteExact) {
    // The sources must stay as they are for the pinned numbers to hold, which ties this test to
    // the seeds, word list and formulas of Text, Noise and Floats as well as to the encoder.
    Bytes text = Text(700000);
    Bytes mixed = Text(50000);
    Bytes noise = Noise(30000, 11);
    mixed.insert(mixed.end(), noise.begin(), noise.end());
    Bytes floats = Floats(40000);
    mixed.insert(mixed.end(), floats.begin(), floats.end());
    Bytes old = Text(300000);
    Bytes edited = old;
    edited.erase(edited.begin() + 1000, edited.begin() + 1400);
    Bytes inserted = Noise(300, 9);
    edited.insert(edited.begin() + 20000, inserted.begin(), inserted.end());
    // Flips bits in 1753 places. XOR with a nonzero value always changes the byte, so the
    // unchanged stretches between edits are 96 bytes long and the delta has to resume its copies
    // after each one.
    for (size_t i = 30000; i < 200000; i += 97)
        edited[i] ^= 0x55;
    // The cases hold a reference and a pointer to the vectors above instead of copies, so those
    // vectors must outlive the table.
    struct Case {
        const char* name;
        const Bytes& source;
        const Bytes* old;
        size_t bytes;
        u64 digest;
    } cases[] = {
        {"text", text, nullptr, 108244, 0x5C25732B7EFCDB69ull},
        {"mixed", mixed, nullptr, 45156, 0x311FAA1CEF171685ull},
        {"delta", edited, &old, 33436, 0xB900D6E9BAB95876ull},
    };
    for (const Case& c : cases) {
        Bytes stream = Compress(c.source, c.old);
        u64 digest = 0xCBF29CE484222325ull;
        for (u8 b : stream)
            digest = (digest ^ b) * 0x100000001B3ull;
        EXPECT_EQ(stream.size(), c.bytes) << c.name;
        EXPECT_EQ(digest, c.digest) << c.name << std::hex << " 0x" << digest;
    }
}

TEST(CmpTest, DeltaRoundTripUsesTheOldData) {
    Bytes old = Noise(60000, 5);
    Bytes source = old;
    source.erase(source.begin() + 1000, source.begin() + 1400);  // removed
    Bytes inserted = Noise(300, 9);
    source.insert(source.begin() + 20000, inserted.begin(), inserted.end());
    for (size_t i = 30000; i < 31000; i += 97)
        source[i] ^= 0x55;  // scattered edits
    std::reverse(source.begin() + 40000, source.begin() + 40100);

    Bytes delta = Compress(source, &old);
    // Noise offers no repeats of its own and would be stored at its full 59900 bytes. A result
    // below 2995 bytes can therefore only come from copies out of the old data.
    EXPECT_LT(delta.size(), source.size() / 20);
    Bytes out;
    EXPECT_TRUE(Decompress(delta, unsigned(source.size()), &out, &old));
    EXPECT_EQ(out, source);

    // Sizes more than a factor 2 apart use the plain method: old data is not needed.
    Bytes small(old.begin(), old.begin() + 20000);
    // 20000 bytes against 60000 is a factor of 3. Decoding below passes no old data, so it would
    // fail if the stream held any copy from it.
    Bytes plain = Compress(small, &old);
    EXPECT_TRUE(Decompress(plain, unsigned(small.size()), &out));
    EXPECT_EQ(out, small);
}

// The position prediction: a copy within 261 bytes of the previous copy moves the
// expected position to its end; a farther one advances it only by its length.
TEST(CmpTest, DeltaCopiesFollowThePositionPrediction) {
    Bytes old = Noise(4000, 21);
    StreamBuilder b;
    // A delta stream has a third 4-bit field here and a third description, for the copy offsets,
    // after the distance one.
    b.Bits(4, 1).Bits(4, 2).Bits(4, 5);
    auto litLen = b.Description(Lengths(286, {{285, 1}, {0, 1}}));
    b.Description({});
    // Offsets: +100 (q 100), 0 (q 106, near), +1000 (q 1112, far), 0 (q 118, far from 1112).
    std::vector<int> offsets = {100, 0, 1000, 0};
    std::vector<u8> offsetLengths(124, 0);
    std::vector<unsigned> symbols;
    for (int o : offsets) {
        unsigned code, extraBits;
        u32 extra;
        DistanceCode(u32(o), &code, &extraBits, &extra);
        // The low bit tells a positive offset (0) from the rest (1). The offsets 100, 0, 1000, 0
        // have codes 13, 0, 19, 0 and so become the symbols 26, 1, 38, 1.
        symbols.push_back(2 * code + (o > 0 ? 0 : 1));
    }
    // Three distinct symbols of length 2 use three of the four 2-bit codes. The description
    // accepts such an incomplete code; only too many symbols of a length are refused.
    for (unsigned s : symbols)
        offsetLengths[s] = 2;
    // The highest symbol is 38, so the description covers 39 symbols.
    offsetLengths.resize(*std::max_element(symbols.begin(), symbols.end()) + 1);
    auto offsetCodes = b.Description(offsetLengths);
    b.Bits(4, 0);
    for (size_t i = 0; i < offsets.size(); ++i) {
        unsigned code, extraBits;
        u32 extra;
        DistanceCode(u32(offsets[i]), &code, &extraBits, &extra);
        // Each copy is the copy symbol, the offset symbol and then the extra bits. An offset of 0
        // has none, and Bits(0, 0) adds nothing to the stream.
        b.Symbol(litLen, 285).Symbol(offsetCodes, symbols[i]).Bits(extraBits, extra);
    }
    // Literals after the copies keep the output longer than the stream.
    for (int i = 0; i < 200; ++i)
        b.Symbol(litLen, 0);
    Bytes expected;
    // Each copy brings 6 bytes. After q = 106 the expected position is 112; the far copy at 1112
    // moves it only by its length to 118, not to 1118, and the last offset of 0 starts from there.
    for (unsigned q : {100u, 106u, 1112u, 118u})
        expected.insert(expected.end(), old.begin() + q, old.begin() + q + 6);
    expected.resize(expected.size() + 200, 0);
    Bytes out;
    EXPECT_TRUE(Decompress(b.Finish(), unsigned(expected.size()), &out, &old));
    EXPECT_EQ(out, expected);
}

TEST(CmpTest, ShorterOldDataAtDecodeTimeIsCorrupt) {
    Bytes old = Text(30000);
    Bytes source = old;
    source[100] = '#';
    Bytes stream = Compress(source, &old);
    // A stored stream would be restored without the old data, and the failures expected below
    // would not occur.
    ASSERT_LT(stream.size(), source.size());
    Bytes shortOld(old.begin(), old.begin() + 15000);
    LogCapture log;
    Bytes out;
    EXPECT_FALSE(Decompress(stream, unsigned(source.size()), &out, &shortOld));
    EXPECT_FALSE(Decompress(stream, unsigned(source.size()), &out, nullptr));
    // One message per failed call, and a fatal check because the next line reads the first entry.
    ASSERT_EQ(LogCapture::s_errors.size(), 2u);
    EXPECT_EQ(LogCapture::s_errors[0], u"CmpDecompress(): corrupt data");
}

// ---- Corrupt streams -----------------------------------------------------------------

TEST(CmpTest, CorruptStreamsFail) {
    Bytes old = Noise(100, 1);
    Bytes smallOld(old.begin(), old.begin() + 7);
    // The opening fields of the two stream kinds, matching the valid streams above, so that each
    // case is broken only by what follows its header.
    auto plainHeader = [](StreamBuilder& b) { b.Bits(4, 0).Bits(4, 2); };
    auto deltaHeader = [](StreamBuilder& b) { b.Bits(4, 1).Bits(4, 2).Bits(4, 5); };

    struct Case {
        const char* name;
        Bytes stream;
        unsigned outputBytes;
        const Bytes* old;
    };
    std::vector<Case> cases;
    // Finishes the builder, so it is called once per case after the last field. The case keeps
    // only a pointer to the old data, which is why those vectors are declared first.
    auto add = [&](const char* name, StreamBuilder& b, unsigned outputBytes, const Bytes* oldData = nullptr) {
        cases.push_back({name, b.Finish(), outputBytes, oldData});
    };
    // The one case with more stream than output; its output size of 8 is what exempts it from the
    // length check in the loop below.
    cases.push_back({"compressed longer than output", Bytes(12, 0), 8, nullptr});
    for (unsigned method : {2u, 9u, 15u}) {
        StreamBuilder b;
        b.Bits(4, method).Bits(28, 0);
        add("method 2-15", b, 4096);
    }
    {  // 100 x 'A' then length 3 with 2 bytes of output left
        StreamBuilder b;
        plainHeader(b);
        auto ll = b.Description(Lengths(257, {{'A', 1}, {256, 1}}));
        b.Description(Lengths(1, {}));
        b.Bits(4, 0);
        for (int i = 0; i < 100; ++i)
            b.Symbol(ll, 'A');
        b.Symbol(ll, 256);
        add("back-reference past the output's end", b, 102);
    }
    {  // 'A' then distance 2 (value 1)
        StreamBuilder b;
        plainHeader(b);
        auto ll = b.Description(Lengths(257, {{'A', 1}, {256, 1}}));
        b.Description(Lengths(2, {{1, 1}, {0, 1}}));
        b.Bits(4, 0).Symbol(ll, 'A').Symbol(ll, 256).Bits(1, 0);  // distance code 1 is "0"
        add("back-reference before the start", b, 4096);
    }
    {  // plain literal/length symbol 299
        StreamBuilder b;
        plainHeader(b);
        // The description itself is well formed and symbol 299 decodes normally, so the failure
        // has to come from the check of the symbol's range.
        auto ll = b.Description(Lengths(300, {{'A', 1}, {299, 1}}));
        b.Description({});
        b.Bits(4, 0).Symbol(ll, 299);
        add("literal/length above 284", b, 4096);
    }
    {  // distance code 30
        StreamBuilder b;
        plainHeader(b);
        auto ll = b.Description(Lengths(257, {{'A', 1}, {256, 1}}));
        b.Description(Lengths(31, {}));  // zero-bit code for symbol 30
        b.Bits(4, 0).Symbol(ll, 'A').Symbol(ll, 256);
        add("distance code above 29", b, 4096);
    }
    {  // a single one-bit code "1"; the stream then holds "0"
        StreamBuilder b;
        plainHeader(b);
        b.Description(Lengths(2, {{0, 1}}));
        b.Description({});
        b.Bits(4, 0).Bits(1, 0);
        add("bits that begin no code", b, 4096);
    }
    {  // a long-code prefix whose low bits begin no code
        StreamBuilder b;
        plainHeader(b);
        b.Description(Lengths(3, {{0, 1}, {1, 12}}));
        b.Description({});
        b.Bits(4, 0).Bits(12, 0).Bits(20, 0x12345);
        add("long bits that begin no code", b, 4096);
    }
    {
        StreamBuilder b;
        plainHeader(b);
        // Eight symbols are announced where three remain. CmpHuffBuildDecoder compares the run
        // with the remaining count before storing, since otherwise it would write in front of the
        // lengths array.
        b.Bits(16, 3).Pair(8, 1);
        add("description run past symbol 0", b, 4096);
    }
    {
        StreamBuilder b;
        plainHeader(b);
        // One bit offers two codes, but three symbols ask for one. FirstCodes sees 3 > c + 1 = 2
        // and refuses.
        b.Bits(16, 3).Pair(3, 1);
        b.Description({});
        b.Bits(4, 0);
        add("over-subscribed description", b, 4096);
    }
    for (int variant = 0; variant < 4; ++variant) {
        // Copies: q < 0, q + length past the old data, no old data, offset code 124.
        StreamBuilder b;
        deltaHeader(b);
        auto ll = b.Description(Lengths(286, {{285, 1}, {0, 1}}));
        b.Description({});
        // Symbol 3 is offset code 1 with the minus bit, so q = -1 from the expected position 0.
        // Symbol 124 is the first one past offset code 61.
        unsigned symbol = variant == 0 ? 3 : variant == 3 ? 124 : 0;  // -1, +0, +0, bad
        // The chosen symbol is the top one and no length is set, so it has the zero-bit code: the
        // copy uses this offset without any bits for it being written.
        b.Description(Lengths(symbol + 1, {}));
        b.Bits(4, 0);
        if (variant == 1)
            b.Symbol(ll, 0).Symbol(ll, 0);  // expected position 2 ... 96 + 6 > 100 later
        // In variant 1 the two literals have moved the expected position to 2, so a 6-byte copy
        // ends at 8 while smallOld has 7 bytes.
        b.Symbol(ll, 285);
        static const char* names[] = {"copy before the old data", "copy past the old data", "copy without old data",
                                      "offset code above 123"};
        add(names[variant], b, 4096, variant == 2 ? nullptr : variant == 1 ? &smallOld : &old);
    }
    {  // a valid stream cut short by a word
        Bytes stream = Compress(Text(5000));
        // Removing a whole word matters, since loose bytes at the end are ignored. The missing
        // bits read as 0 and can still decode to symbols, which is why the reader keeps track of
        // Overrun().
        stream.resize(stream.size() - 4);
        cases.push_back({"truncated stream", stream, 5000, nullptr});
    }

    for (const Case& c : cases) {
        if (c.outputBytes != 8) {
            EXPECT_LT(c.stream.size(), c.outputBytes) << c.name;  // a stream, not the stored form
        }
        LogCapture log;
        Bytes out;
        EXPECT_FALSE(Decompress(c.stream, c.outputBytes, &out, c.old)) << c.name;
        // Counted before CmpDecompressCheck runs, so a message from that second call cannot change
        // the result.
        ASSERT_EQ(LogCapture::s_errors.size(), 1u) << c.name;
        EXPECT_EQ(LogCapture::s_errors[0], u"CmpDecompress(): corrupt data") << c.name;
        EXPECT_FALSE(CmpDecompressCheck(c.outputBytes, c.stream.data(), unsigned(c.stream.size()),
                                        c.old ? c.old->data() : nullptr, c.old ? unsigned(c.old->size()) : 0))
            << c.name;
    }
}

// A size stored beside a stream is judged before a buffer of that size is made.
TEST(CmpTest, StoredSizesAreJudgedBeforeTheirBuffer) {
    const Bytes text = Text(40000);
    const Bytes stream = Compress(text);
    const Bytes noise = Noise(64, 7);
    struct Case {
        const char* name;
        const Bytes* stream;
        unsigned claimed;
        CmpStoredSize expected;
    };
    // Separates claims ruled out from the sizes alone (IMPOSSIBLE) from those that can be refuted
    // only by decoding (NOT_RESTORED). The 64 noise bytes are a stored stream, valid for a claim
    // of exactly 64.
    const Case cases[] = {
        {"the true size", &stream, 40000, CMP_SIZE_VALID},
        {"the stored form", &noise, 64, CMP_SIZE_VALID},
        {"fewer bytes than stored", &noise, 63, CMP_SIZE_IMPOSSIBLE},
        {"MAX_ALLOC", &noise, MAX_ALLOC, CMP_SIZE_IMPOSSIBLE},
        {"beyond what 64 bytes can code", &noise, 1u << 30, CMP_SIZE_IMPOSSIBLE},
        {"a large claim the stream does not restore", &stream, 600u << 20, CMP_SIZE_NOT_RESTORED},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CmpCheckStoredSize(c.claimed, c.stream->data(), unsigned(c.stream->size())), c.expected) << c.name;
}

// A size read from outside data is checked while the stream is decoded: a claim above
// CMP_CHECKED_BYTES gets its block as the stream restores bytes, never before.
TEST(CmpTest, StoredStreamsGrowTheirBlockWithWhatTheyRestore) {
    // The extra 3 bytes make the size fall on no word or power-of-two boundary, so the last growth
    // step has to end at the exact claim.
    const unsigned size = (20u << 20) + 3;
    Bytes repeated(size);
    for (unsigned i = 0; i < size; ++i)
        repeated[i] = u8("block of a large package\n"[i % 25]);
    const Bytes stream = Compress(repeated);
    ASSERT_LT(stream.size() * 8, CMP_CHECKED_BYTES);  // starts below the claim and grows
    const Bytes small = Text(5000), smallStream = Compress(small);

    struct Block {
        Bytes bytes;
        std::vector<unsigned> sizes;  // every resize asked for
    };
    // Captures nothing and receives its Block through the context pointer. Resizing may move the
    // bytes, so the decoder must continue with the returned address and not the earlier one.
    auto resize = [](void* context, unsigned bytes) {
        auto* block = static_cast<Block*>(context);
        block->sizes.push_back(bytes);
        block->bytes.resize(bytes + 1);  // never empty, so data() is never null
        block->bytes.resize(bytes);
        return block->bytes.data();
    };
    struct Case {
        const char* name;
        const Bytes* stream;
        unsigned claimed, held;
        CmpStoredSize expected;
        unsigned largestBlock;  // the largest block asked for
    };
    // The last column bounds the memory a false claim can cost. For the 600 MB claims it is twice
    // what the large stream restores, and CMP_CHECKED_BYTES for the small stream.
    const Case cases[] = {
        {"the true size", &stream, size, 0, CMP_SIZE_VALID, size},
        {"the true size into a block that holds it", &stream, size, size, CMP_SIZE_VALID, size},
        {"a byte short", &stream, size - 1, 0, CMP_SIZE_NOT_RESTORED, size - 1},
        {"a byte over", &stream, size + 1, 0, CMP_SIZE_NOT_RESTORED, size + 1},
        {"600 MB", &stream, 600u << 20, 0, CMP_SIZE_NOT_RESTORED, 2 * size},
        {"a small stream's true size", &smallStream, 5000, 0, CMP_SIZE_VALID, 5000},
        {"a small stream claiming 600 MB", &smallStream, 600u << 20, 0, CMP_SIZE_NOT_RESTORED, CMP_CHECKED_BYTES},
        {"fewer bytes than the stream", &smallStream, unsigned(smallStream.size()) - 1, 0, CMP_SIZE_IMPOSSIBLE, 0},
    };
    for (const Case& c : cases) {
        LogCapture log;
        Block block;
        EXPECT_EQ(CmpDecompressStoredInto(c.claimed, c.stream->data(), unsigned(c.stream->size()), c.held, resize,
                                          &block),
                  c.expected)
            << c.name;
        // Looks at each request and not just the final size, because a block that was too large
        // for a moment would already break the bound.
        unsigned largest = 0;
        for (unsigned bytes : block.sizes)
            largest = std::max(largest, bytes);
        EXPECT_LE(largest, c.largestBlock) << c.name;
        // A valid size leaves the exact bytes and no message. A size that is not restored ends
        // with a resize to 0, giving the block back, and one message. An impossible size is
        // refused before any block is asked for.
        if (c.expected == CMP_SIZE_VALID) {
            EXPECT_EQ(block.bytes, c.stream == &stream ? repeated : small) << c.name;
            EXPECT_TRUE(LogCapture::s_errors.empty()) << c.name;
        } else if (c.expected == CMP_SIZE_NOT_RESTORED) {
            EXPECT_EQ(block.sizes.back(), 0u) << c.name;
            EXPECT_EQ(LogCapture::s_errors, std::vector<std::u16string>{u"CmpDecompress(): corrupt data"}) << c.name;
        } else {
            EXPECT_TRUE(block.sizes.empty()) << c.name;
        }
    }

    // The array form: exactly the claim when valid, empty otherwise.
    TFArray<u8> array;
    // Starts with unrelated contents, so the call has to replace the count and not add to it.
    array.SetCount(7);
    EXPECT_EQ(CmpDecompressStored(&array, size, stream.data(), unsigned(stream.size())), CMP_SIZE_VALID);
    EXPECT_TRUE(array.Count() == size && !memcmp(array.Ptr(), repeated.data(), size));
    LogCapture log;
    // The array still holds the valid result here, so a count of 0 shows that a failure clears
    // what was there before.
    EXPECT_EQ(CmpDecompressStored(&array, size + 1, stream.data(), unsigned(stream.size())), CMP_SIZE_NOT_RESTORED);
    EXPECT_EQ(array.Count(), 0u);
}
