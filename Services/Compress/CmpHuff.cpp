#include "Services/Compress/CmpHuff.h"

#include <algorithm>

namespace {

constexpr unsigned PAIR_COUNT = 256;

// Lengths of the fixed prefix code of the description pairs, by code length L and run
// r (pair 32r + L). The code is complete.
constexpr u8 s_pairLengthByL[32][8] = {
    {4, 6, 6, 9, 10, 9, 10, 5},          {10, 16, 16, 16, 16, 16, 16, 16},
    {10, 13, 16, 16, 16, 16, 16, 16},    {7, 9, 10, 9, 12, 16, 16, 16},
    {6, 8, 10, 11, 11, 11, 13, 13},      {6, 7, 10, 10, 11, 11, 16, 11},
    {5, 7, 9, 10, 12, 12, 14, 13},       {4, 7, 8, 9, 10, 12, 12, 12},
    {3, 6, 7, 9, 9, 10, 11, 9},          {3, 5, 7, 8, 9, 10, 10, 10},
    {3, 5, 6, 8, 10, 11, 12, 15},        {4, 6, 8, 11, 11, 15, 16, 16},
    {4, 6, 8, 11, 13, 15, 15, 14},       {7, 10, 11, 14, 15, 16, 16, 16},
    {11, 13, 14, 16, 16, 16, 16, 16},    {15, 16, 16, 16, 16, 16, 16, 16},
    {15, 16, 16, 16, 16, 16, 16, 16},    {15, 16, 16, 16, 16, 16, 16, 16},
    {16, 16, 16, 16, 16, 16, 16, 16},    {16, 16, 16, 16, 16, 16, 16, 16},
    {16, 16, 16, 16, 16, 16, 16, 16},    {16, 16, 16, 16, 16, 16, 16, 16},
    {16, 16, 16, 16, 16, 16, 16, 16},    {16, 16, 16, 16, 16, 16, 16, 16},
    {16, 16, 16, 16, 16, 16, 16, 16},    {16, 16, 16, 16, 16, 16, 16, 16},
    {16, 16, 16, 16, 16, 16, 16, 16},    {16, 16, 16, 16, 16, 16, 16, 16},
    {16, 16, 16, 16, 16, 16, 16, 16},    {16, 16, 16, 16, 16, 16, 16, 16},
    {16, 16, 16, 16, 16, 16, 16, 16},    {16, 16, 16, 16, 16, 16, 16, 16},
};

u8 PairLength(unsigned pair) { return s_pairLengthByL[pair & 31][pair >> 5]; }

// Canonical codes: the first code of each length, or false when a length holds more
// symbols than codes remain. counts[L] is the number of symbols of length L (1-31).
bool FirstCodes(const unsigned* counts, i64* first) {
    i64 c = 1;
    for (unsigned length = 1; length <= MAX_ENCODED_BITS; ++length) {
        if (i64(counts[length]) > c + 1)
            return false;
        first[length] = c;
        c = 2 * (c - counts[length]) + 1;
    }
    return true;
}

// Fills the decoding tables from the lengths of count symbols; longSymbols receives the
// symbols of 9-31-bit codes and must hold count entries. False when over-subscribed.
bool BuildFromLengths(CmpHuffDecoder* decoder, const u8* lengths, unsigned count, u16* longSymbols) {
    for (CmpHuffEntry& entry : decoder->m_table)
        entry = {0, 0, CMP_HUFF_NONE};
    decoder->m_rangeCount = 0;
    decoder->m_longSymbols = longSymbols;

    unsigned counts[MAX_ENCODED_BITS + 1] = {};
    for (unsigned symbol = 0; symbol < count; ++symbol)
        ++counts[lengths[symbol]];
    if (counts[0] == count) {
        // No lengths: the top symbol, if any, has the zero-bit code.
        if (count)
            for (CmpHuffEntry& entry : decoder->m_table)
                entry = {static_cast<u16>(count - 1), 0, CMP_HUFF_SHORT};
        return true;
    }
    i64 next[MAX_ENCODED_BITS + 1];
    if (!FirstCodes(counts, next))
        return false;

    unsigned position[MAX_ENCODED_BITS + 1] = {};
    unsigned longCount = 0;
    for (unsigned length = TABLE_BITS + 1; length <= MAX_ENCODED_BITS; ++length) {
        if (!counts[length])
            continue;
        position[length] = longCount;
        u32 smallest = static_cast<u32>(next[length] - counts[length] + 1);
        decoder->m_ranges[decoder->m_rangeCount++] = {smallest << (32 - length), longCount + counts[length] - 1,
                                                      longCount, length};
        longCount += counts[length];
    }
    for (unsigned symbol = 0; symbol < count; ++symbol) {
        unsigned length = lengths[symbol];
        if (!length)
            continue;
        u32 code = static_cast<u32>(next[length]--);
        if (length <= TABLE_BITS) {
            unsigned start = code << (TABLE_BITS - length);
            for (unsigned i = 0; i < (1u << (TABLE_BITS - length)); ++i)
                decoder->m_table[start + i] = {static_cast<u16>(symbol), static_cast<u8>(length), CMP_HUFF_SHORT};
        } else {
            decoder->m_table[code >> (length - TABLE_BITS)].kind = CMP_HUFF_LONG;
            longSymbols[position[length]++] = static_cast<u16>(symbol);
        }
    }
    return true;
}

// The decoder of the fixed pair code, built once.
struct PairDecoder {
    PairDecoder() {
        u8 lengths[PAIR_COUNT];
        for (unsigned pair = 0; pair < PAIR_COUNT; ++pair)
            lengths[pair] = PairLength(pair);
        BuildFromLengths(&decoder, lengths, PAIR_COUNT, longSymbols);
    }
    CmpHuffDecoder decoder;
    u16 longSymbols[PAIR_COUNT];
};

const CmpHuffDecoder& GetPairDecoder() {
    static const PairDecoder s_pair;
    return s_pair.decoder;
}

// Canonical codes for count symbols of the given lengths (a length 0 gets bitCount 0).
void AssignCodes(const u8* lengths, unsigned count, CmpHuffCode* codes) {
    unsigned counts[MAX_ENCODED_BITS + 1] = {};
    for (unsigned symbol = 0; symbol < count; ++symbol)
        ++counts[lengths[symbol]];
    i64 next[MAX_ENCODED_BITS + 1];
    bool complete = FirstCodes(counts, next);
    ASSERT(complete);
    for (unsigned symbol = 0; symbol < count; ++symbol) {
        unsigned length = lengths[symbol];
        codes[symbol] = {length, length ? static_cast<u32>(next[length]--) : 0};
    }
}

struct PairEncoder {
    PairEncoder() {
        u8 lengths[PAIR_COUNT];
        for (unsigned pair = 0; pair < PAIR_COUNT; ++pair)
            lengths[pair] = PairLength(pair);
        AssignCodes(lengths, PAIR_COUNT, codes);
    }
    CmpHuffCode codes[PAIR_COUNT];
};

const CmpHuffCode* GetPairCodes() {
    static const PairEncoder s_pair;
    return s_pair.codes;
}

// The code lengths for the frequencies of symbolCount symbols; returns S, the highest
// used symbol + 1, and fills lengths[0 .. S - 1]. With fewer than two used symbols every
// length is 0 (the used one gets the zero-bit code).
unsigned BuildLengths(unsigned symbolCount, const u32* frequencies, TFArray<u8, CArrayGrowExact>* lengthsOut) {
    unsigned symbols = symbolCount;
    while (symbols && !frequencies[symbols - 1])
        --symbols;
    lengthsOut->SetCount(symbols);
    u8* lengths = lengthsOut->Ptr();
    for (unsigned symbol = 0; symbol < symbols; ++symbol)
        lengths[symbol] = 0;

    // Used symbols by decreasing count, equal counts by increasing symbol.
    TFArray<u32, CArrayGrowExact> order;
    for (unsigned symbol = 0; symbol < symbols; ++symbol)
        if (frequencies[symbol])
            order.Add(symbol);
    unsigned used = order.Count();
    if (used < 2)
        return symbols;
    std::sort(order.Ptr(), order.Ptr() + used, [frequencies](u32 a, u32 b) {
        return frequencies[a] != frequencies[b] ? frequencies[a] > frequencies[b] : a < b;
    });

    // Two-queue Huffman tree: one sequence of nodes; the leaves are taken in increasing
    // count, and a merge of the two oldest unmerged nodes goes first only when its sum
    // is below the next leaf's count.
    unsigned nodeCount = 2 * used - 1;
    TFArray<u64, CArrayGrowExact> weight(nodeCount);
    TFArray<u32, CArrayGrowExact> parent(nodeCount);
    TFArray<u8, CArrayGrowExact> isLeaf(nodeCount);
    unsigned oldest = 0, nextLeaf = 0;
    for (unsigned node = 0; node < nodeCount; ++node) {
        u64 leafCount = nextLeaf < used ? frequencies[order[used - 1 - nextLeaf]] : 0;
        if (node - oldest >= 2 && (nextLeaf == used || weight[oldest] + weight[oldest + 1] < leafCount)) {
            weight[node] = weight[oldest] + weight[oldest + 1];
            parent[oldest] = parent[oldest + 1] = node;
            isLeaf[node] = 0;
            oldest += 2;
        } else {
            weight[node] = leafCount;
            isLeaf[node] = 1;
            ++nextLeaf;
        }
    }

    unsigned groupCount[MAX_POSSIBLE_BITS + 1] = {};
    TFArray<u8, CArrayGrowExact> depth(nodeCount);
    depth[nodeCount - 1] = 0;
    for (unsigned node = nodeCount - 1; node-- > 0;) {
        depth[node] = static_cast<u8>(depth[parent[node]] + 1);
        if (isLeaf[node] && ASSERT(depth[node] < MAX_POSSIBLE_BITS))
            ++groupCount[depth[node]];
    }

    // Limit the lengths to 31 bits: move pairs of the deepest leaves up, splitting a
    // shallower leaf to make room.
    for (unsigned d = MAX_POSSIBLE_BITS; d > MAX_ENCODED_BITS; --d) {
        while (groupCount[d] > 0) {
            unsigned j = d - 2;
            while (j > 0 && !groupCount[j])
                --j;
            groupCount[d] -= 2;
            groupCount[d - 1] += 1;
            groupCount[j + 1] += 2;
            groupCount[j] -= 1;
        }
    }
    ASSERT(!groupCount[0]);

    unsigned index = 0;
    for (unsigned length = 1; length <= MAX_ENCODED_BITS; ++length)
        for (unsigned i = 0; i < groupCount[length] && index < used; ++i)
            lengths[order[index++]] = static_cast<u8>(length);
    return symbols;
}

}  // namespace

int CmpHuffDecodeLong(const CmpHuffDecoder& decoder, u32 bits, unsigned* length) {
    if (decoder.m_table[bits >> (32 - TABLE_BITS)].kind != CMP_HUFF_LONG)
        return -1;
    for (unsigned i = 0; i < decoder.m_rangeCount; ++i) {
        const CmpHuffRange& range = decoder.m_ranges[i];
        if (range.limit > bits)
            continue;
        u32 offset = (bits - range.limit) >> (32 - range.length);
        if (offset > range.lastIndex - range.firstIndex)
            return -1;
        *length = range.length;
        return decoder.m_longSymbols[range.lastIndex - offset];
    }
    return -1;
}

bool CmpHuffBuildDecoder(CmpHuffDecoder* decoder, CmpBitReader* reader) {
    unsigned symbols = reader->Read(16);
    decoder->m_lengths.SetCount(symbols);
    u8* lengths = decoder->m_lengths.Ptr();
    const CmpHuffDecoder& pairDecoder = GetPairDecoder();
    for (unsigned remaining = symbols; remaining;) {
        int pair = CmpHuffDecode(pairDecoder, reader);
        if (pair < 0)
            return false;
        unsigned run = (static_cast<unsigned>(pair) >> 5) + 1;
        if (run > remaining)
            return false;
        for (; run; --run)
            lengths[--remaining] = static_cast<u8>(pair & 31);
    }
    decoder->m_longStore.SetCount(symbols);
    return BuildFromLengths(decoder, lengths, symbols, decoder->m_longStore.Ptr());
}

void CmpHuffBuild(CmpHuffDecoder* decoder, unsigned symbolCount, const u32* frequencies) {
    unsigned symbols = BuildLengths(symbolCount, frequencies, &decoder->m_lengths);
    decoder->m_longStore.SetCount(symbols);
    bool built = BuildFromLengths(decoder, decoder->m_lengths.Ptr(), symbols, decoder->m_longStore.Ptr());
    ASSERT(built);
}

void CmpHuffBuildEncoder(CmpHuffCode* codes, unsigned symbolCount, const u32* frequencies, CmpBitWriter* writer) {
    TFArray<u8, CArrayGrowExact> lengths;
    unsigned symbols = BuildLengths(symbolCount, frequencies, &lengths);
    AssignCodes(lengths.Ptr(), symbols, codes);
    for (unsigned symbol = symbols; symbol < symbolCount; ++symbol)
        codes[symbol] = {0, 0};
    if (!writer)
        return;

    ASSERT(symbols < 0x10000);
    writer->Write(16, symbols);
    const CmpHuffCode* pairCodes = GetPairCodes();
    for (unsigned top = symbols; top;) {
        u8 length = lengths[top - 1];
        unsigned run = 1;
        while (run < 8 && run < top && lengths[top - 1 - run] == length)
            ++run;
        CmpHuffWriteSymbol(writer, pairCodes, 32 * (run - 1) + length);
        top -= run;
    }
}
