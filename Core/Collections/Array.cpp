/*
 * Supplies the growth arithmetic and block resizing behind TFArray, and the word-level work of
 * CBitArray, which keeps its words in such an array. Operations that may need more words grow the
 * array with zeros first and fetch the data pointer afterwards, because growing can move the
 * block. Dropping trailing zero words changes no bit, since the readers treat bits past the stored
 * words as 0.
 */
#include "Core/Collections/Array.h"

#include <bit>

unsigned ArrayCalcAlloc(unsigned count, unsigned alloc, unsigned* step) {
    if (!alloc)
        return count;
    unsigned s = *step;
    unsigned doubled = alloc * 2;
    // A request at or past both the doubled size and the step is met exactly, with no spare room.
    if (count >= (doubled > s ? doubled : s))
        return count;
    // With a step of 64, going from 10 to 11 elements allocates 20.
    if (count < s)
        return doubled > count ? doubled : count;
    // A jump of a step or more is rounded up to whole steps: step 64, from 200 to 300, gives 320.
    if (count >= alloc + s)
        return (count + s - 1) / s * s;
    // From 16 steps on the step doubles, and is stored for later calls: at step 64, growing from
    // 1000 to 1024 makes it 128 and returns 1128.
    if (count >= 16 * s) {
        s *= 2;
        *step = s;
    }
    return alloc + s;
}

void* ArrayRealloc(void* block, size_t bytes) {
    // The old block is not freed here, even for 0 bytes; TFArray::Realloc does that once it sees a
    // different pointer.
    if (!bytes)
        return nullptr;
    if (block && MemReallocInPlace(block, bytes))
        return block;
    return MemAlloc(bytes, false, __FILE__, __LINE__);
}

// ---- CBitArray -------------------------------------------------------------------

int CBitArray::FindNextSet(unsigned startWord, unsigned mask) const {
    unsigned count = m_words.Count();
    const unsigned* words = m_words.Ptr();
    for (unsigned w = startWord; w < count; ++w) {
        // The mask applies to the start word alone; passing 0xFFFFFFF8 there starts the search at
        // bit 3.
        unsigned bits = words[w];
        if (w == startWord)
            bits &= mask;
        if (bits)
            return static_cast<int>(w * 32 + std::countr_zero(bits));
    }
    return -1;
}

int CBitArray::FindNextClear(unsigned startWord, unsigned mask) const {
    unsigned count = m_words.Count();
    // Past the stored words each bit is clear, so the first one the mask admits is the answer.
    if (startWord >= count)
        return static_cast<int>(startWord * 32 + (mask ? std::countr_zero(mask) : 0));
    const unsigned* words = m_words.Ptr();
    for (unsigned w = startWord; w < count; ++w) {
        unsigned bits = ~words[w];
        if (w == startWord)
            bits &= mask;
        if (bits)
            return static_cast<int>(w * 32 + std::countr_zero(bits));
    }
    return static_cast<int>(count * 32);
}

unsigned CBitArray::GetBits(unsigned index, unsigned count) const {
    if (!ASSERT(count <= 8 * sizeof(unsigned)) || !count)
        return 0;
    unsigned word = index / 32;
    unsigned shift = index % 32;
    unsigned words = m_words.Count();
    const unsigned* data = m_words.Ptr();
    // Two adjacent words are joined in 64 bits so that a range may cross a word boundary: index
    // 30, count 4 takes bits 30 and 31 of one word and 0 and 1 of the next. A word that is not
    // stored contributes 0.
    u64 pair = 0;
    if (word < words)
        pair = data[word];
    if (word + 1 < words)
        pair |= u64(data[word + 1]) << 32;
    pair >>= shift;
    return static_cast<unsigned>(count == 32 ? pair : pair & ((1u << count) - 1));
}

void CBitArray::GrowWords(unsigned count) {
    m_words.GrowCount(count, true);
}

void CBitArray::SetBits(unsigned index, unsigned count, unsigned value) {
    if (!ASSERT(count <= 8 * sizeof(unsigned)) || !count)
        return;
    if (!ASSERT((count == 8 * sizeof(value)) || !(value >> count)))
        value &= (1u << count) - 1;
    unsigned last = (index + count - 1) / 32;
    GrowWords(last + 1);
    // The mask and value are shifted within 64 bits, and the loop moves their upper halves down
    // for the second word.
    u64 mask = (count == 32 ? 0xFFFFFFFFull : (1ull << count) - 1) << (index % 32);
    u64 bits = u64(value) << (index % 32);
    unsigned* data = m_words.Ptr();
    for (unsigned w = index / 32; w <= last; ++w) {
        data[w] = (data[w] & ~static_cast<unsigned>(mask)) | static_cast<unsigned>(bits);
        mask >>= 32;
        bits >>= 32;
    }
    // Clearing bits can leave zero words at the end only if the write reached the last word.
    if (last + 1 == m_words.Count())
        TrimZeroWords(m_words.Count());
}

void CBitArray::CopyBytes(const void* bytes, unsigned size) {
    // The size is widened before multiplying so that the bit count cannot overflow; 5 bytes need 2
    // words, with 3 tail bytes to zero.
    unsigned words = static_cast<unsigned>((u64(size) * 8 + 31) / 32);
    GrowWords(words);
    if (!ASSERT(Bytes() >= size))
        return;
    MemCopy(m_words.Ptr(), bytes, size);
    // The tail of a partly covered last word must not keep old bits.
    if (size % 4)
        MemZero(reinterpret_cast<u8*>(m_words.Ptr()) + size, 4 - size % 4);
    TrimZeroWords(words);
}

void CBitArray::And(const CBitArray& other) {
    unsigned count = m_words.Count() < other.m_words.Count() ? m_words.Count() : other.m_words.Count();
    unsigned* data = m_words.Ptr();
    const unsigned* source = other.m_words.Ptr();
    for (unsigned w = 0; w < count; ++w)
        data[w] &= source[w];
    // Words past the shorter operand would be ANDed with 0, so they are dropped by trimming from
    // the shared count.
    TrimZeroWords(count);
}

void CBitArray::AndNot(const CBitArray& other) {
    unsigned count = m_words.Count() < other.m_words.Count() ? m_words.Count() : other.m_words.Count();
    unsigned* data = m_words.Ptr();
    const unsigned* source = other.m_words.Ptr();
    for (unsigned w = 0; w < count; ++w)
        data[w] &= ~source[w];
    TrimZeroWords(m_words.Count());
}

void CBitArray::Or(const CBitArray& other) {
    GrowWords(other.m_words.Count());
    unsigned* data = m_words.Ptr();
    const unsigned* source = other.m_words.Ptr();
    for (unsigned w = 0; w < other.m_words.Count(); ++w)
        data[w] |= source[w];
    TrimZeroWords(m_words.Count());
}

void CBitArray::Xor(const CBitArray& other) {
    GrowWords(other.m_words.Count());
    unsigned* data = m_words.Ptr();
    const unsigned* source = other.m_words.Ptr();
    for (unsigned w = 0; w < other.m_words.Count(); ++w)
        data[w] ^= source[w];
    // Equal words cancel to 0, so combining two equal sets leaves no stored words.
    TrimZeroWords(m_words.Count());
}

void CBitArray::Invert() {
    unsigned* data = m_words.Ptr();
    for (unsigned w = 0; w < m_words.Count(); ++w)
        data[w] = ~data[w];
}

// The count must not exceed the stored words, as the scan reads from data[count - 1] downwards
// before Trim checks it.
void CBitArray::TrimZeroWords(unsigned count) {
    const unsigned* data = m_words.Ptr();
    while (count && !data[count - 1])
        --count;
    m_words.Trim(count);
}
