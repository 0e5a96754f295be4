// Huffman codes of the compressed stream: the code-length description, canonical code
// assignment, table-driven decoding and the length-limited code builder.
//
// Canonical rule: lengths 1 to 31; going through the lengths upward and, within a
// length, the symbols upward, each symbol takes the running value c (starting at 1)
// and c then drops by 1; moving to the next length c becomes 2c + 1. Shorter codes are
// numerically larger when left-aligned. A zero-bit code (an alphabet's single symbol)
// is sent with no bits.
//
// A description: 16 bits symbol count S, then pairs 32 * (run - 1) + length in a fixed
// prefix code, covering the symbols from S - 1 down to 0.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"
#include "Services/Compress/CmpIo.h"

constexpr unsigned MAX_ENCODED_BITS = 31;
constexpr unsigned MAX_POSSIBLE_BITS = 48;
constexpr unsigned TABLE_BITS = 10;  // direct decoding table: the next 10 bits
constexpr unsigned TABLE_SIZE = 1u << TABLE_BITS;

struct CmpHuffEntry {
    u16 symbol;
    u8 length;  // 0-TABLE_BITS for a code found in the table
    u8 kind;    // CMP_HUFF_NONE, CMP_HUFF_SHORT or CMP_HUFF_LONG
};

enum : u8 {
    CMP_HUFF_NONE = 0,   // the bits begin no code
    CMP_HUFF_SHORT = 1,  // a code of 0-TABLE_BITS bits: the entry holds it
    CMP_HUFF_LONG = 2,   // the first TABLE_BITS bits of a longer code
};

// One record per length above TABLE_BITS that has codes.
struct CmpHuffRange {
    u32 limit;      // the length's smallest code, left-aligned to 32 bits
    u32 lastIndex;  // index in the long-symbol list of the symbol owning that code
    u32 firstIndex; // index of the length's first symbol
    u32 length;
};

class CmpHuffDecoder {
public:
    CmpHuffEntry m_table[TABLE_SIZE];
    CmpHuffRange m_ranges[MAX_ENCODED_BITS];
    unsigned m_rangeCount = 0;
    const u16* m_longSymbols = nullptr;  // by increasing length, then symbol

    // Scratch kept across blocks so a decoder rebuilt per block allocates rarely.
    TFArray<u8, CArrayGrowExact> m_lengths;
    TFArray<u16, CArrayGrowExact> m_longStore;
};

// CmpHuffDecode past the table for the next 32 bits: a code longer than TABLE_BITS
// (its symbol, *length its bits) or none (-1).
int CmpHuffDecodeLong(const CmpHuffDecoder& decoder, u32 bits, unsigned* length);

// The symbol the next bits code, consuming its bits; -1 when they begin no code.
[[gnu::always_inline]] inline int CmpHuffDecode(const CmpHuffDecoder& decoder, CmpBitReader* reader) {
    const CmpHuffEntry& entry = decoder.m_table[reader->RackData0() >> (32 - TABLE_BITS)];
    if (entry.kind == CMP_HUFF_SHORT) [[likely]] {
        reader->Skip(entry.length);
        return entry.symbol;
    }
    unsigned length = 0;
    int symbol = CmpHuffDecodeLong(decoder, reader->RackData0(), &length);
    reader->Skip(length);
    return symbol;
}

// Reads one code-length description into decoder; false when it is malformed (a run
// past symbol 0, an over-subscribed length).
bool CmpHuffBuildDecoder(CmpHuffDecoder* decoder, CmpBitReader* reader);

// Builds decoder from symbol frequencies by the encoder's rules (no stream involved).
void CmpHuffBuild(CmpHuffDecoder* decoder, unsigned symbolCount, const u32* frequencies);

// One symbol's code; bitCount 0 is the zero-bit code or an unused symbol.
struct CmpHuffCode {
    u32 bitCount;
    u32 value;
};

// Builds the codes of symbolCount symbols from their frequencies (codes has symbolCount
// entries) and, with a writer, writes the code-length description.
void CmpHuffBuildEncoder(CmpHuffCode* codes, unsigned symbolCount, const u32* frequencies, CmpBitWriter* writer);

inline void CmpHuffWriteSymbol(CmpBitWriter* writer, const CmpHuffCode* codes, unsigned symbol) {
    writer->Write(codes[symbol].bitCount, codes[symbol].value);
}
