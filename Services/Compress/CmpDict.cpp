#include "Services/Compress/CmpDict.h"

#include <algorithm>
#include <cstring>

#include "Core/Collections/Array.h"
#include "Core/Collections/Hash.h"
#include "Core/Platform/Common/QuitSignal.h"
#include "Services/Compress/CmpHuff.h"

namespace {

constexpr unsigned LENGTH_CODES = 29;
constexpr unsigned LITERALS = 256;
constexpr unsigned LIT_LEN_SYMBOLS = LITERALS + LENGTH_CODES;                    // 285
constexpr unsigned LIT_LEN_SYMBOLS_DELTA = LITERALS + 2 * LENGTH_CODES;          // 314
constexpr unsigned DISTANCE_CODES = 30;
constexpr unsigned DISTANCE_SYMBOLS = 32;
constexpr unsigned OFFSET_SYMBOLS = 124;
constexpr unsigned MAX_MATCH = MIN_LENGTH + 255;              // 258
constexpr unsigned MAX_MATCH_DELTA = MIN_LENGTH_DELTA + 255;  // 261
constexpr unsigned BLOCK_STEP = 4096;
constexpr unsigned MAX_BLOCK_SYMBOLS = 16 * BLOCK_STEP;

// Length values (length - minimum) 0-255: code k covers s_lengthBase[k] plus
// s_extraBitsLength[k] extra bits.
constexpr u8 s_extraBitsLength[LENGTH_CODES] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr u16 s_lengthBase[LENGTH_CODES] = {0,  1,  2,  3,  4,  5,  6,   7,   8,   10,  12,  14,  16,  20, 24,
                                            28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 255};

// Distance codes: code c covers DistanceBase(c) plus DistanceExtra(c) extra bits. The
// same codes give the magnitude of old-data offsets, up to code 61 (below 2^31).
constexpr u32 DistanceBase(unsigned code) { return code < 2 ? code : (2u + (code & 1)) << (code / 2 - 1); }
constexpr unsigned DistanceExtra(unsigned code) { return code < 2 ? 0 : code / 2 - 1; }

unsigned DistanceCode(u32 value) {
    if (value < 2)
        return value;
    unsigned high = 31 - __builtin_clz(value);
    return 2 * high + ((value >> (high - 1)) & 1);
}

// value 0-255 -> the largest length code whose base does not exceed it.
struct LengthCodeTable {
    constexpr LengthCodeTable() : code() {
        unsigned k = 0;
        for (unsigned value = 0; value < 256; ++value) {
            while (k + 1 < LENGTH_CODES && s_lengthBase[k + 1] <= value)
                ++k;
            code[value] = static_cast<u8>(k);
        }
    }
    u8 code[256];
};
constexpr LengthCodeTable s_codeLength;

// Extra bits of the magnitude, by offset symbol 2c + s.
struct OffsetExtraTable {
    constexpr OffsetExtraTable() : bits() {
        for (unsigned symbol = 0; symbol < OFFSET_SYMBOLS; ++symbol)
            bits[symbol] = static_cast<u8>(DistanceExtra(symbol / 2));
    }
    u8 bits[OFFSET_SYMBOLS];
};
constexpr OffsetExtraTable s_extraBitsDistanceDelta;

// The next old-data position the delta method expects to copy from: a copy near the
// previous one (within the longest copy) moves it to the copy's end, a farther one
// only advances it by the copy's length.
i64 PredictAfterCopy(i64 expected, i64 position, i64 lastPosition, unsigned length) {
    i64 gap = position - lastPosition;
    return (gap <= i64(MAX_MATCH_DELTA) && -gap <= i64(MAX_MATCH_DELTA)) ? position + length : expected + length;
}

// ---- Decoder --------------------------------------------------------------------------

// The most bytes one symbol produces: the longest length over a stream's own minimum
// (at most 16).
constexpr unsigned MAX_SYMBOL_BYTES = 16 + 255;

// Copies a back-reference of length bytes from back bytes behind to. A reference may
// overlap the bytes it produces; with at least 8 bytes between, and room for 8 bytes
// past the end, it goes a word at a time.
inline void CopyBack(u8* to, unsigned back, unsigned length, const u8* room) {
    const u8* from = to - back;
    u8* end = to + length;
    if (back >= 8 && end + 8 <= room) {
        for (; to < end; to += 8, from += 8) {
            u64 word;
            memcpy(&word, from, 8);
            memcpy(to, &word, 8);
        }
        return;
    }
    while (to != end)
        *to++ = *from++;
}

// kWrite: bytes go to the output (else the stream is only checked); kGrow: the output
// grows as the stream produces bytes.
template <bool kWrite, bool kGrow>
bool DecodeStream(CmpOutput* out, unsigned outputBytes, CmpBitReader* reader, const u8* oldData, unsigned oldBytes,
                  bool delta) {
    unsigned minLength = reader->Read(4) + 1;
    unsigned minLengthDelta = delta ? reader->Read(4) + 1 : 0;
    if (!outputBytes)
        return true;

    u8* output = out->data;
    unsigned capacity = out->capacity;
    const unsigned litLenSymbols = delta ? LIT_LEN_SYMBOLS_DELTA : LIT_LEN_SYMBOLS;
    CmpHuffDecoder litLen, distance, offsets;
    i64 expected = 0, lastCopy = 0;
    unsigned pos = 0;
    while (pos < outputBytes) {
        if (!CmpHuffBuildDecoder(&litLen, reader) || !CmpHuffBuildDecoder(&distance, reader))
            return false;
        if (delta && !CmpHuffBuildDecoder(&offsets, reader))
            return false;
        // The symbols are read through a local copy: the output's byte stores cannot
        // alias it, so it stays in registers.
        CmpBitReader bits = *reader;
        for (unsigned symbols = (bits.Read(4) + 1) * BLOCK_STEP; symbols && pos < outputBytes; --symbols) {
            if constexpr (kGrow) {
                if (capacity - pos < MAX_SYMBOL_BYTES && capacity < outputBytes) {
                    u64 wanted = std::max(u64(capacity) * 2, u64(pos) + MAX_SYMBOL_BYTES);
                    capacity = unsigned(std::min(wanted, u64(outputBytes)));
                    output = out->grow(out->context, capacity);
                    out->data = output;
                    out->capacity = capacity;
                }
            }
            int symbol = CmpHuffDecode(litLen, &bits);
            if (symbol < 0 || unsigned(symbol) >= litLenSymbols)
                return false;
            if (symbol < int(LITERALS)) {
                if constexpr (kWrite)
                    output[pos] = static_cast<u8>(symbol);
                ++pos;
                ++expected;
                continue;
            }
            unsigned length;
            if (symbol < int(LIT_LEN_SYMBOLS)) {
                unsigned k = symbol - LITERALS;
                length = minLength + s_lengthBase[k] + bits.Read(s_extraBitsLength[k]);
                int code = CmpHuffDecode(distance, &bits);
                if (code < 0 || unsigned(code) >= DISTANCE_CODES)
                    return false;
                u32 back = DistanceBase(code) + bits.Read(DistanceExtra(code)) + 1;
                if (length > outputBytes - pos || back > pos)
                    return false;
                if constexpr (kWrite)
                    CopyBack(output + pos, back, length, output + capacity);
                expected += length;
            } else {
                unsigned k = symbol - LIT_LEN_SYMBOLS;
                length = minLengthDelta + s_lengthBase[k] + bits.Read(s_extraBitsLength[k]);
                int code = CmpHuffDecode(offsets, &bits);
                if (code < 0 || unsigned(code) >= OFFSET_SYMBOLS)
                    return false;
                i64 magnitude = DistanceBase(code / 2) + bits.Read(DistanceExtra(code / 2));
                i64 position = expected + ((code & 1) ? -magnitude : magnitude);
                if (length > outputBytes - pos || position < 0 || position + length > oldBytes)
                    return false;
                expected = PredictAfterCopy(expected, position, lastCopy, length);
                lastCopy = position;
                if constexpr (kWrite)
                    memcpy(output + pos, oldData + position, length);
            }
            pos += length;
        }
        *reader = bits;
        if (reader->Overrun())
            return false;
    }
    return true;
}

bool Decode(CmpOutput* output, unsigned outputBytes, CmpBitReader* reader, const u8* oldData, unsigned oldBytes,
            bool delta) {
    if (!output->data)
        return DecodeStream<false, false>(output, outputBytes, reader, oldData, oldBytes, delta);
    if (output->capacity < outputBytes)
        return DecodeStream<true, true>(output, outputBytes, reader, oldData, oldBytes, delta);
    return DecodeStream<true, false>(output, outputBytes, reader, oldData, oldBytes, delta);
}

}  // namespace

bool CmpDictDecode(CmpOutput* output, unsigned outputBytes, CmpBitReader* reader) {
    return Decode(output, outputBytes, reader, nullptr, 0, false);
}

bool CmpDictDecodeDelta(CmpOutput* output, unsigned outputBytes, CmpBitReader* reader, const u8* oldData,
                        unsigned oldBytes) {
    return Decode(output, outputBytes, reader, oldData, oldBytes, true);
}

namespace {

// ---- Encoder --------------------------------------------------------------------------

constexpr unsigned WINDOW_SIZE = 32768;
constexpr unsigned WINDOW_MASK = WINDOW_SIZE - 1;
constexpr i32 WINDOW_EMPTY = -i32(WINDOW_SIZE) - 1;  // farther back than any reachable position
constexpr u16 WINDOW_FAR = 0xFFFF;                  // a chain link past the window (or none)
constexpr unsigned OLD_HASH_SIZE = 262144;
constexpr i32 OLD_EMPTY = -1;
constexpr unsigned MAX_CANDIDATES = 256;
constexpr unsigned GOOD_ENOUGH = 9;         // window: stop early past this length
constexpr unsigned GOOD_ENOUGH_DELTA = 12;  // old data: likewise
constexpr unsigned BLOCK_MATCH_TEST = 5120;

// Prefix sums of MemHash's table over the data, kept for the next 8 positions: the hash
// of the k (< 8) bytes at p is S(p + k) - S(p) and depends only on those bytes. Sums past
// the data are left stale; every candidate is compared byte by byte anyway.
class CmpRollingHash {
public:
    CmpRollingHash(const u8* data, unsigned size) : m_data(data), m_size(size), m_table(MemHashTable()) {
        u32 sum = 0;
        m_ring[0] = 0;
        for (unsigned i = 1; i < ACCUM_SIZE; ++i) {
            if (i <= size)
                sum += m_table[data[i - 1]];
            m_ring[i] = sum;
        }
    }

    // Valid while the ring holds S(p) ... S(p + k): after advancing at p - 1.
    u32 Hash(unsigned p, unsigned k) const { return m_ring[(p + k) % ACCUM_SIZE] - m_ring[p % ACCUM_SIZE]; }

    // Moves past position offset, which must be the next one.
    void Advance(unsigned offset) {
        ASSERT(offset == m_offset);
        ++m_offset;
        if (offset + 7 < m_size)
            m_ring[offset % ACCUM_SIZE] = m_ring[(offset + 7) % ACCUM_SIZE] + m_table[m_data[offset + 7]];
    }

private:
    const u8* m_data;
    unsigned m_size;
    const u32* m_table;
    u32 m_ring[ACCUM_SIZE];
    unsigned m_offset = 0;
};

// The length of the common prefix of a and b, at least from (known equal before it)
// and at most limit; eight bytes at a time.
unsigned CommonLength(const u8* a, const u8* b, unsigned from, unsigned limit) {
    unsigned length = from;
    while (length + 8 <= limit) {
        u64 x, y;
        memcpy(&x, a + length, 8);
        memcpy(&y, b + length, 8);
        if (u64 diff = x ^ y)
            return length + static_cast<unsigned>(__builtin_ctzll(diff)) / 8;
        length += 8;
    }
    while (length < limit && a[length] == b[length])
        ++length;
    return length;
}

struct Match {
    unsigned length;  // 0 for none
    u32 value;        // window: distance - 1; old data: position
};

class CDictEncoder {
public:
    CDictEncoder(CmpBitWriter* writer, const u8* source, unsigned size, const u8* oldData, unsigned oldBytes,
                 bool delta, CQuitLook* look = nullptr)
        : m_writer(writer), m_source(source), m_size(size), m_old(oldData), m_oldBytes(oldBytes), m_delta(delta),
          m_look(look),
          m_hash(source, size), m_windowHead(WINDOW_SIZE), m_windowLink(WINDOW_SIZE), m_windowSkip(WINDOW_SIZE) {
        for (unsigned i = 0; i < WINDOW_SIZE; ++i) {
            m_windowHead[i] = WINDOW_EMPTY;
            m_windowLink[i] = m_windowSkip[i] = WINDOW_FAR;
        }
        m_symbols.SetGrowStep(BLOCK_STEP);
        m_symbols.Reserve(4 * BLOCK_STEP);
        m_values.SetGrowStep(128);
        m_values.Reserve(6144);
        if (delta) {
            m_offsets.SetGrowStep(64);
            m_offsets.Reserve(6144);
            BuildOldIndex();
        }
        ClearCounts();
    }

    // False when the look stopped it (the stream is then unfinished).
    bool Run();

private:
    void BuildOldIndex();
    void InsertWindow(unsigned p);
    struct ChainWalk;
    Match SearchWindow(unsigned p) const;
    // The searches at p and p + 1 together, with p inserted into the window in between;
    // false (nothing done) near the end of the data.
    bool SearchWindowPair(unsigned p, Match* atP, Match* atNext);
    Match SearchOld(unsigned p) const;
    void AddLiteral(u8 byte);
    void AddBackReference(unsigned length, u32 value);
    void AddCopy(unsigned length, i32 offset);
    void EndSymbol();
    void WriteBlock();
    void ClearCounts();

    CmpBitWriter* m_writer;
    const u8* m_source;
    unsigned m_size;
    const u8* m_old;
    unsigned m_oldBytes;
    bool m_delta;
    CQuitLook* m_look;

    CmpRollingHash m_hash;
    TFArray<i32, CArrayGrowExact> m_windowHead;
    // By position mod WINDOW_SIZE: how far back the chain's next position lies, and the
    // one after it (a walk follows two interleaved chains, even and odd candidates, so
    // that two loads are in flight); WINDOW_FAR for any distance past the window.
    TFArray<u16, CArrayGrowExact> m_windowLink;
    TFArray<u16, CArrayGrowExact> m_windowSkip;
    TFArray<i32, CArrayGrowExact> m_oldHead;
    TFArray<i32, CArrayGrowExact> m_oldLink;  // by old-data position

    // The block in progress.
    TFArray<u16> m_symbols;  // literal, 0x100 + back-reference length - 3, 0x200 + copy length - 6
    TFArray<u16> m_values;   // back-reference distances - 1
    TFArray<i32> m_offsets;  // copy offsets from the expected position
    u32 m_litLenFreq[LIT_LEN_SYMBOLS_DELTA];
    u32 m_distWindowFreq[DISTANCE_SYMBOLS];
    u32 m_distDeltaFreq[OFFSET_SYMBOLS];
    int m_matches;       // M: back-references and copies in the block
    int m_lastMatches;   // P: M at the last check
};

void CDictEncoder::BuildOldIndex() {
    m_oldHead.SetCount(OLD_HASH_SIZE);
    for (unsigned i = 0; i < OLD_HASH_SIZE; ++i)
        m_oldHead[i] = OLD_EMPTY;
    m_oldLink.SetCount(m_oldBytes);
    if (m_oldBytes < MIN_LENGTH_DELTA + 1)
        return;
    CmpRollingHash hash(m_old, m_oldBytes);
    for (unsigned q = 0; q + MIN_LENGTH_DELTA < m_oldBytes; ++q) {
        u32 h = hash.Hash(q, MIN_LENGTH_DELTA) % OLD_HASH_SIZE;
        m_oldLink[q] = m_oldHead[h];
        m_oldHead[h] = static_cast<i32>(q);
        hash.Advance(q);
    }
}

void CDictEncoder::InsertWindow(unsigned p) {
    if (p + MIN_LENGTH >= m_size)
        return;
    u32 h = m_hash.Hash(p, MIN_LENGTH) & WINDOW_MASK;
    i32* heads = m_windowHead.Ptr();
    u16* link = m_windowLink.Ptr();
    // A head past the window may have lent its slot to a newer position: its links are
    // then wrong but only ever added to a distance that is already too far.
    const i64 head = heads[h];
    const i64 back = i64(p) - head;
    const i64 skip = back + link[head & WINDOW_MASK];
    link[p & WINDOW_MASK] = static_cast<u16>(back < WINDOW_FAR ? back : WINDOW_FAR);
    m_windowSkip.Ptr()[p & WINDOW_MASK] = static_cast<u16>(skip < WINDOW_FAR ? skip : WINDOW_FAR);
    heads[h] = static_cast<i32>(p);
    m_hash.Advance(p);
}

// One walk down a hash chain of the window for the longest match at p. Walks for two
// positions step in turn, so that the loads of one chain overlap those of the other.
// Hot: a position may take 255 candidates, nearly all rejected by one 16-bit load.
struct CDictEncoder::ChainWalk {
    const u8* source;
    const u16* skip;
    unsigned p;
    unsigned maxLength;  // up to MAX_MATCH and the end of the data
    unsigned best = MIN_LENGTH - 1;
    u32 bestValue = 0;
    i64 candidate;  // the next one to examine
    i64 following;  // the one after it
    i64 lowest;     // candidates below lie beyond the window and end the walk
    unsigned limit = MAX_CANDIDATES;  // number (from 1) of the first candidate not examined
    unsigned left;                    // candidates still to examine before the limit
    u16 atBest = 0;                   // the bytes of p at best - 1 and best
    const u8* scan;                   // source + best - 1: where a candidate's test bytes lie

    ChainWalk(const u8* s, const u16* link, const u16* k, unsigned size, unsigned position, i64 head)
        : source(s), skip(k), p(position), maxLength(size - position < MAX_MATCH ? size - position : MAX_MATCH),
          candidate(head), following(head - link[head & WINDOW_MASK]), lowest(i64(position) - i64(WINDOW_SIZE)),
          left(MAX_CANDIDATES - 1), scan(s + MIN_LENGTH - 2) {
        // Candidates lie before p and p + best is inside the data, so every candidate's
        // bytes up to best are inside too.
        if (position >= size || maxLength <= best)
            left = 0;
        else
            atBest = Load16(scan + p);
    }

    bool Active() const { return left && candidate >= lowest; }

    void Step() {
        const i64 c = candidate;
        candidate = following;
        following = c - skip[c & WINDOW_MASK];
        Examine(c);
    }

    // A candidate can only beat the best length if it matches at best - 1 and best: that
    // test comes before the full comparison.
    void Examine(i64 c) {
        --left;
        if (Load16(scan + c) != atBest)
            return;
        unsigned length = CommonLength(source + c, source + p, 0, maxLength);
        if (length <= best)
            return;
        best = length;
        bestValue = static_cast<u32>(p - c - 1);
        if (length == maxLength) {
            left = 0;
            return;
        }
        scan = source + best - 1;
        atBest = Load16(scan + p);
        // Past a good length the walk ends at the next multiple of 64 candidates.
        unsigned number = limit - left - 1;
        unsigned stop = (number / 64 + 1) * 64;
        if (best > GOOD_ENOUGH && stop < limit) {
            left = stop - number - 1;
            limit = stop;
        }
    }

    static u16 Load16(const u8* at) {
        u16 value;
        memcpy(&value, at, 2);
        return value;
    }

    Match Result() const { return best < MIN_LENGTH ? Match{0, 0} : Match{best, bestValue}; }
};

Match CDictEncoder::SearchWindow(unsigned p) const {
    const i64 head = m_windowHead[m_hash.Hash(p, MIN_LENGTH) & WINDOW_MASK];
    ChainWalk walk(m_source, m_windowLink.Ptr(), m_windowSkip.Ptr(), m_size, p, head);
    while (walk.Active())
        walk.Step();
    return walk.Result();
}

bool CDictEncoder::SearchWindowPair(unsigned p, Match* atP, Match* atNext) {
    if (p + 1 + MIN_LENGTH >= m_size)
        return false;
    // Both chains as they stand before p goes into the window; p + 1's chain then starts
    // with p itself when the two hashes agree.
    const u32 hashP = m_hash.Hash(p, MIN_LENGTH) & WINDOW_MASK;
    const u32 hashNext = m_hash.Hash(p + 1, MIN_LENGTH) & WINDOW_MASK;
    const u16* link = m_windowLink.Ptr();
    const u16* skip = m_windowSkip.Ptr();
    ChainWalk a(m_source, link, skip, m_size, p, m_windowHead[hashP]);
    ChainWalk b(m_source, link, skip, m_size, p + 1, m_windowHead[hashNext]);
    if (hashNext == hashP)
        b.Examine(p);
    while (a.Active() && b.Active()) {
        a.Step();
        b.Step();
    }
    while (a.Active())
        a.Step();
    while (b.Active())
        b.Step();
    InsertWindow(p);
    *atP = a.Result();
    *atNext = b.Result();
    return true;
}

Match CDictEncoder::SearchOld(unsigned p) const {
    const u8* source = m_source;
    const u8* old = m_old;
    unsigned best = MIN_LENGTH_DELTA - 1;
    u32 bestPosition = 0;
    unsigned smaller = m_oldBytes < m_size ? m_oldBytes : m_size;
    i32 candidate = m_oldHead[m_hash.Hash(p, MIN_LENGTH_DELTA) % OLD_HASH_SIZE];
    for (unsigned count = 1; count < MAX_CANDIDATES && candidate != OLD_EMPTY; ++count) {
        if (!(count & 63) && best > GOOD_ENOUGH_DELTA)
            break;
        if (p + best >= m_size)
            break;
        unsigned c = static_cast<unsigned>(candidate);
        if (c + best < smaller && old[c + best] == source[p + best]) {
            unsigned limit = MAX_MATCH_DELTA;
            if (m_oldBytes - c < limit)
                limit = m_oldBytes - c;
            if (m_size - p < limit)
                limit = m_size - p;
            // Both sides hold at least MIN_LENGTH_DELTA bytes: c + best and p + best are in.
            if (CommonLength(old + c, source + p, 0, MIN_LENGTH_DELTA) == MIN_LENGTH_DELTA) {
                unsigned length = CommonLength(old + c, source + p, MIN_LENGTH_DELTA, limit);
                if (length > best) {
                    best = length;
                    bestPosition = c;
                    if (length == MAX_MATCH_DELTA)
                        break;
                }
            }
        }
        candidate = m_oldLink[c];
    }
    if (best < MIN_LENGTH_DELTA)
        return {0, 0};
    return {best, bestPosition};
}

bool CDictEncoder::Run() {
    m_writer->Write(4, MIN_LENGTH - 1);
    if (m_delta)
        m_writer->Write(4, MIN_LENGTH_DELTA - 1);

    // The pending match waits one position in case a longer one starts there. e is the
    // old-data position the decoder will expect at p.
    Match pending = {0, 0};
    bool pendingOld = false;
    i64 expected = 0, expectedPending = 0, copyEmitted = 0, copyPending = 0;
    // The window search at p + 1 is made together with the one at p (which inserts p);
    // it serves when the next step is at p + 1.
    Match next = {0, 0};
    unsigned nextAt = ~0u, insertedAt = ~0u;
    for (unsigned p = 0; p < m_size;) {
        if (m_look && m_look->Stopped(p))
            return false;
        Match old = m_delta ? SearchOld(p) : Match{0, 0};
        Match window;
        if (nextAt == p)
            window = next;
        else if (SearchWindowPair(p, &window, &next))
            nextAt = p + 1, insertedAt = p;
        else
            window = SearchWindow(p);
        unsigned longest = window.length > old.length ? window.length : old.length;
        if (pending.length) {
            if (pending.length >= longest) {
                if (pendingOld) {
                    AddCopy(pending.length, static_cast<i32>(pending.value));
                    copyEmitted = copyPending;
                } else {
                    AddBackReference(pending.length, pending.value);
                }
                for (unsigned i = p; i + 1 < p + pending.length; ++i)
                    if (i != insertedAt)
                        InsertWindow(i);
                expected = expectedPending;
                p += pending.length - 1;
                pending.length = 0;
                continue;
            }
            AddLiteral(m_source[p - 1]);
        } else if (!longest) {
            AddLiteral(m_source[p]);
        }
        if (p != insertedAt)
            InsertWindow(p);
        if (window.length >= old.length) {
            pending = window;
            pendingOld = false;
            expectedPending = expected + window.length;
        } else {
            pending = {old.length, static_cast<u32>(static_cast<i32>(old.value - expected))};
            pendingOld = true;
            copyPending = old.value;
            expectedPending = PredictAfterCopy(expected, old.value, copyEmitted, old.length);
        }
        ++p;
        ++expected;
    }
    if (m_symbols.Count())
        WriteBlock();
    return true;
}

void CDictEncoder::AddLiteral(u8 byte) {
    m_symbols.Add(byte);
    ++m_litLenFreq[byte];
    EndSymbol();
}

void CDictEncoder::AddBackReference(unsigned length, u32 value) {
    unsigned lengthValue = length - MIN_LENGTH;
    ASSERT(lengthValue < 256);
    m_symbols.Add(static_cast<u16>(0x100 + lengthValue));
    m_values.Add(static_cast<u16>(value));
    ++m_litLenFreq[LITERALS + s_codeLength.code[lengthValue]];
    ++m_distWindowFreq[DistanceCode(value)];
    ++m_matches;
    EndSymbol();
}

unsigned OffsetSymbol(i32 offset, u32* magnitude) {
    *magnitude = offset > 0 ? u32(offset) : 0u - u32(offset);
    unsigned symbol = 2 * DistanceCode(*magnitude) + (offset > 0 ? 0 : 1);
    ASSERT(symbol < OFFSET_SYMBOLS);
    return symbol;
}

void CDictEncoder::AddCopy(unsigned length, i32 offset) {
    unsigned lengthValue = length - MIN_LENGTH_DELTA;
    ASSERT(lengthValue < 256);
    m_symbols.Add(static_cast<u16>(0x200 + lengthValue));
    m_offsets.Add(offset);
    u32 magnitude;
    ++m_litLenFreq[LIT_LEN_SYMBOLS + s_codeLength.code[lengthValue]];
    ++m_distDeltaFreq[OffsetSymbol(offset, &magnitude)];
    ++m_matches;
    EndSymbol();
}

// Closes the block at a multiple of 4096 symbols when it is full, or when matches grew
// fast since the last check (the statistics are shifting).
void CDictEncoder::EndSymbol() {
    unsigned count = m_symbols.Count();
    if (count % BLOCK_STEP)
        return;
    if (count == MAX_BLOCK_SYMBOLS || 2 * m_matches - m_lastMatches >= int(BLOCK_MATCH_TEST))
        WriteBlock();
    else
        m_lastMatches = m_matches;
}

void CDictEncoder::WriteBlock() {
    CmpHuffCode litLen[LIT_LEN_SYMBOLS_DELTA];
    CmpHuffCode distance[DISTANCE_SYMBOLS];
    CmpHuffCode offsets[OFFSET_SYMBOLS];
    CmpHuffBuildEncoder(litLen, m_delta ? LIT_LEN_SYMBOLS_DELTA : LIT_LEN_SYMBOLS, m_litLenFreq, m_writer);
    CmpHuffBuildEncoder(distance, DISTANCE_SYMBOLS, m_distWindowFreq, m_writer);
    if (m_delta)
        CmpHuffBuildEncoder(offsets, OFFSET_SYMBOLS, m_distDeltaFreq, m_writer);

    unsigned count = m_symbols.Count();
    unsigned totalCode = (count + BLOCK_STEP - 1) / BLOCK_STEP - 1;
    ASSERT(totalCode < 0x10);
    m_writer->Write(4, totalCode);

    unsigned valueIndex = 0, offsetIndex = 0;
    for (unsigned i = 0; i < count; ++i) {
        unsigned symbol = m_symbols[i];
        if (symbol < 0x100) {
            CmpHuffWriteSymbol(m_writer, litLen, symbol);
            continue;
        }
        unsigned lengthValue = symbol & 0xFF;
        unsigned k = s_codeLength.code[lengthValue];
        if (symbol < 0x200) {
            CmpHuffWriteSymbol(m_writer, litLen, LITERALS + k);
            m_writer->Write(s_extraBitsLength[k], lengthValue - s_lengthBase[k]);
            u32 value = m_values[valueIndex++];
            unsigned code = DistanceCode(value);
            CmpHuffWriteSymbol(m_writer, distance, code);
            m_writer->Write(DistanceExtra(code), value - DistanceBase(code));
        } else {
            CmpHuffWriteSymbol(m_writer, litLen, LIT_LEN_SYMBOLS + k);
            m_writer->Write(s_extraBitsLength[k], lengthValue - s_lengthBase[k]);
            u32 magnitude;
            unsigned offsetSymbol = OffsetSymbol(m_offsets[offsetIndex++], &magnitude);
            CmpHuffWriteSymbol(m_writer, offsets, offsetSymbol);
            m_writer->Write(s_extraBitsDistanceDelta.bits[offsetSymbol], magnitude - DistanceBase(offsetSymbol / 2));
        }
    }
    m_symbols.SetCount(0);
    m_values.SetCount(0);
    m_offsets.SetCount(0);
    ClearCounts();
}

void CDictEncoder::ClearCounts() {
    for (u32& count : m_litLenFreq)
        count = 0;
    for (u32& count : m_distWindowFreq)
        count = 0;
    for (u32& count : m_distDeltaFreq)
        count = 0;
    m_matches = 0;
    m_lastMatches = 0;
}

}  // namespace

bool CmpDictEncode(CmpBitWriter* writer, const u8* source, unsigned sourceBytes, CQuitLook* look) {
    return CDictEncoder(writer, source, sourceBytes, nullptr, 0, false, look).Run();
}

void CmpDictEncodeDelta(CmpBitWriter* writer, const u8* source, unsigned sourceBytes, const u8* oldData,
                        unsigned oldBytes) {
    CDictEncoder(writer, source, sourceBytes, oldData, oldBytes, true).Run();
}
