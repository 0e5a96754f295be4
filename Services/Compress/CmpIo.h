// Bit reader and writer of the compressed stream. A stream is a sequence of 32-bit
// little-endian words; bits go from bit 31 down to bit 0 of each word, then on to the
// next word. A field of n bits is read most significant bit first and may straddle two
// words.
#pragma once

#include "Core/Basics/Assert.h"
#include "Core/Basics/Types.h"

// Reads fields of 0-31 bits. Bits past the last whole word read as 0; Overrun() tells
// whether any of them has been consumed (a stream cut short).
class CmpBitReader {
public:
    CmpBitReader(const void* data, unsigned bytes) {
        m_next = static_cast<const u8*>(data);
        m_end = m_next + (bytes & ~3u);
        m_bitsLeft = i64(bytes & ~3u) * 8;
        m_rack = u64(LoadWord()) << 32;
        m_rackBits = 32;
    }

    // The next 32 bits of the stream, left-aligned (the next field is its top bits).
    u32 RackData0() const { return static_cast<u32>(m_rack >> 32); }

    // Consumes n bits (n < 32).
    void Skip(unsigned n) {
        m_bitsLeft -= n;
        m_rack <<= n;
        m_rackBits -= n;
        if (m_rackBits < 32) {
            m_rack |= u64(LoadWord()) << (32 - m_rackBits);
            m_rackBits += 32;
        }
    }

    // Reads an n-bit field (n < 32; 0 bits read as 0 and consume nothing).
    u32 Read(unsigned n) {
        if (!n)
            return 0;
        u32 value = RackData0() >> (32 - n);
        Skip(n);
        return value;
    }

    // Whether bits past the end of the words have been consumed.
    bool Overrun() const { return m_bitsLeft < 0; }

private:
    u32 LoadWord() {
        if (m_next == m_end)
            return 0;
        u32 word = u32(m_next[0]) | u32(m_next[1]) << 8 | u32(m_next[2]) << 16 | u32(m_next[3]) << 24;
        m_next += 4;
        return word;
    }

    const u8* m_next;
    const u8* m_end;
    i64 m_bitsLeft;
    u64 m_rack;           // the next m_rackBits (32-64) bits of the stream, left-aligned
    unsigned m_rackBits;
};

// Writes fields of 0-31 bits into at most `capacity` rounded down to a multiple of 4
// bytes. A word that does not fit is dropped without notice; the caller sees it in
// Bytes() reaching the capacity.
class CmpBitWriter {
public:
    CmpBitWriter(void* data, unsigned capacity) {
        m_start = m_next = static_cast<u8*>(data);
        m_end = m_start + (capacity & ~3u);
    }

    // Writes value in n bits (n < 32, value < 2^n).
    void Write(unsigned n, u32 value) {
        ASSERT(n < 32);
        ASSERT(!(value >> n));
        if (n < m_freeBits) {
            m_freeBits -= n;
            m_word |= u32(u64(value) << m_freeBits);  // n == 0 leaves a shift of 32
            return;
        }
        unsigned rest = n - m_freeBits;
        m_word |= value >> rest;
        Store();
        m_freeBits = 32 - rest;
        m_word = rest ? value << m_freeBits : 0;
    }

    // Stores a partly filled word and starts a new one.
    void Flush() {
        if (m_freeBits < 32)
            Store();
        m_freeBits = 32;
        m_word = 0;
    }

    // The bytes stored so far (a multiple of 4).
    unsigned Bytes() const { return static_cast<unsigned>(m_next - m_start); }

private:
    void Store() {
        if (m_next == m_end)
            return;
        m_next[0] = static_cast<u8>(m_word);
        m_next[1] = static_cast<u8>(m_word >> 8);
        m_next[2] = static_cast<u8>(m_word >> 16);
        m_next[3] = static_cast<u8>(m_word >> 24);
        m_next += 4;
    }

    u8* m_start;
    u8* m_next;
    u8* m_end;
    unsigned m_freeBits = 32;
    u32 m_word = 0;
};
