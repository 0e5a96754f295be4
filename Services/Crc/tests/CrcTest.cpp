/*
 * Checks both CRCs against fixed values, against themselves when a buffer is cut in two, and
 * against slow bit-by-bit references. Lengths sit around the block sizes of the implementation:
 * eight-byte steps for both, and the folding path that the 32-bit one may take from 256 bytes. A
 * death test covers null data with a nonzero length.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Core/Standalone/TestMain/TestReport.h"
#include "Core/Platform/Linux/Standalone/Error.h"
#include "Services/Crc/Crc.h"

namespace {

struct CheckCase {
    const char* text;
    u32 crc32;
    u64 crc64;
};

// "abc" runs only the tail loop; "123456789" takes one eight-byte step and one tail byte.
const CheckCase CHECKS[] = {
    {"", 0, 0},
    {"abc", 0x352441C2, 0x048B813AF9F49702ull},
    {"123456789", 0xCBF43926, 0x62EC59E3F1A4F00Aull},
};

TEST(Crc, StandardCheckValues) {
    for (const CheckCase& c : CHECKS) {
        u32 bytes = static_cast<u32>(strlen(c.text));
        EXPECT_EQ(CrcCompute32(0, c.text, bytes), c.crc32) << c.text;
        EXPECT_EQ(CrcCompute64(0, c.text, bytes), c.crc64) << c.text;
    }
}

TEST(Crc, NullWithZeroBytesReturnsTheCrcUnchanged) {
    EXPECT_EQ(CrcCompute32(0x12345678, nullptr, 0), 0x12345678u);
    EXPECT_EQ(CrcCompute64(0x123456789ABCDEF0ull, nullptr, 0), 0x123456789ABCDEF0ull);
}

TEST(Crc, ChainingAtEverySplitEqualsOnePass) {
    // Long enough for several eight-byte steps with every possible tail length,
    // and split at every offset so both halves start unaligned.
    std::vector<u8> data(61);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<u8>(i * 37 + 11);
    u32 bytes = static_cast<u32>(data.size());
    u32 whole32 = CrcCompute32(0, data.data(), bytes);
    u64 whole64 = CrcCompute64(0, data.data(), bytes);
    // Splits 0 and 61 give one half no bytes, which must pass the running value through.
    for (u32 split = 0; split <= bytes; ++split) {
        EXPECT_EQ(CrcCompute32(CrcCompute32(0, data.data(), split), data.data() + split, bytes - split), whole32)
            << split;
        EXPECT_EQ(CrcCompute64(CrcCompute64(0, data.data(), split), data.data() + split, bytes - split), whole64)
            << split;
    }
}

// Bit by bit, straight from the polynomials.
u32 Reference32(const u8* p, size_t bytes) {
    // Starting from all ones equals the register ~crc for crc 0, so the references stand for a
    // first call and cannot continue an earlier result.
    u32 r = 0xFFFFFFFF;
    for (size_t i = 0; i < bytes; ++i) {
        r ^= p[i];
        for (int bit = 0; bit < 8; ++bit)
            r = (r & 1) ? (r >> 1) ^ 0xEDB88320u : r >> 1;
    }
    return ~r;
}

u64 Reference64(const u8* p, size_t bytes) {
    u64 r = ~0ull;
    for (size_t i = 0; i < bytes; ++i) {
        // This CRC works from the most significant bit, so the byte enters at the top.
        r ^= u64(p[i]) << 56;
        for (int bit = 0; bit < 8; ++bit)
            r = (r >> 63) ? (r << 1) ^ 0x42F0E1EBA9EA3693ull : r << 1;
    }
    return ~r;
}

TEST(Crc, LongAndUnalignedBuffersMatchTheBitwiseDefinition) {
    // Long buffers take the wide path; every length class and start offset is covered.
    std::vector<u8> data(5000);
    u32 seed = 1;
    for (u8& b : data)
        b = static_cast<u8>((seed = seed * 1103515245 + 12345) >> 16);
    for (u32 bytes : {255u, 256u, 257u, 319u, 320u, 1000u, 4096u, 4999u})
        for (u32 offset : {0u, 1u, 7u}) {
            const u8* p = data.data() + offset;
            // The offset shortens the run: 256 at offset 1 is 255 bytes, just below the folding
            // threshold, while 257 at offset 1 is exactly 256.
            u32 n = bytes - offset;
            EXPECT_EQ(CrcCompute32(0, p, n), Reference32(p, n)) << bytes << "+" << offset;
            EXPECT_EQ(CrcCompute64(0, p, n), Reference64(p, n)) << bytes << "+" << offset;
        }
    // Chaining through the wide path.
    u32 head = CrcCompute32(0, data.data(), 700);
    // Both parts reach 256 bytes, so the second can start folding from a nonzero CRC.
    EXPECT_EQ(CrcCompute32(head, data.data() + 700, 4300), Reference32(data.data(), 5000));
}

TEST(CrcDeathTest, NullDataWithBytesAsserts) {
    EXPECT_ASSERT(CrcCompute32(0, nullptr, 4), "report 0: data \\|\\| !bytes");
    EXPECT_ASSERT(CrcCompute64(0, nullptr, 4), "report 0: data \\|\\| !bytes");
}

}  // namespace
