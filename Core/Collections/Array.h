// Growable arrays. TFArray is the one growable array of the engine: a MemAlloc block of
// m_alloc elements of which the first m_count are in use. Elements are plain data moved
// bit for bit; types that own resources are cleaned only by Clear(), never by moves or
// by the destructor. Every index is checked with an assertion.
//
// One growth rule serves every array (ArrayCalcAlloc, used through TFArray::CalcAlloc):
// the first allocation is exact, small arrays double, large ones grow by a step that
// doubles whenever the count passes 16 steps, so the spare room stays below an eighth.
// The step lives in the array (CArrayGrowLocal, the default), is shared by every array
// of the element type (CArrayGrowShared), or does not exist (CArrayGrowExact: every
// growth is to exactly the count needed). The starting step is 256 bytes' worth of
// elements (at least 1). Spare room stops at the allocation limit (MAX_ALLOC bytes): an
// array whose count fits below it is never refused for its step.
//
// CBitArray is a set of bits kept in 32-bit words; bits past the stored words read 0 and
// the last stored word is never zero after an operation that can clear bits.
#pragma once

#include <new>

#include "Core/Basics/Assert.h"
#include "Core/Basics/Types.h"
#include "Core/Platform/Linux/Standalone/Mem.h"

// The allocation for a wanted count, given the current allocation and the growth
// step; may double *step. Callers consult it only when count exceeds alloc.
unsigned ArrayCalcAlloc(unsigned count, unsigned alloc, unsigned* step);

// Resizes a block to bytes: null for 0, the same block when it can be resized in place,
// otherwise a new block (contents not copied; the caller copies and frees the old one).
void* ArrayRealloc(void* block, size_t bytes);

// Asserts that the two ranges of count elements are disjoint; returns whether they are.
template <class T>
bool ArrayCheckOverlap(const T* dest, const T* source, unsigned count) {
    return ASSERT((dest + count <= source) || (source + count <= dest));
}

// Copies count elements between ranges that must not overlap.
template <class T>
void ArrayCopy(T* dest, const T* source, unsigned count) {
    if (count && ArrayCheckOverlap(dest, source, count))
        MemCopy(dest, source, count * sizeof(T));
}

constexpr unsigned ArrayStartStep(size_t elementBytes) {
    return 256 / elementBytes ? static_cast<unsigned>(256 / elementBytes) : 1;
}

// Growth policies.
struct CArrayGrowLocal {};
struct CArrayGrowShared {};
struct CArrayGrowExact {};

template <class T, class C>
class TArrayGrowStep;

template <class T>
class TArrayGrowStep<T, CArrayGrowLocal> {
public:
    // Replaces the array's growth step (it still doubles as the array grows).
    void SetGrowStep(unsigned step) { m_growStep = step ? step : 1; }
    unsigned GetGrowStep() const { return m_growStep; }

protected:
    unsigned* GrowStep() { return &m_growStep; }
    void CopyGrowStep(const TArrayGrowStep& other) { m_growStep = other.m_growStep; }

    unsigned m_growStep = ArrayStartStep(sizeof(T));
};

template <class T>
class TArrayGrowStep<T, CArrayGrowShared> {
protected:
    unsigned* GrowStep() { return &s_growStep; }
    void CopyGrowStep(const TArrayGrowStep&) {}

    static inline unsigned s_growStep = ArrayStartStep(sizeof(T));
};

template <class T>
class TArrayGrowStep<T, CArrayGrowExact> {
protected:
    unsigned* GrowStep() { return nullptr; }
    void CopyGrowStep(const TArrayGrowStep&) {}
};

template <class T, class C = CArrayGrowLocal>
class TFArray : public TArrayGrowStep<T, C> {
public:
    TFArray() = default;
    // count = allocation = count; the elements are undefined.
    explicit TFArray(unsigned count) {
        if (count) {
            m_data = static_cast<T*>(MemAlloc(size_t(count) * sizeof(T), false, __FILE__, __LINE__));
            m_alloc = m_count = count;
        }
    }
    TFArray(const TFArray& other) {
        this->CopyGrowStep(other);
        if (other.m_count) {
            m_data = static_cast<T*>(MemAlloc(size_t(other.m_count) * sizeof(T), false, __FILE__, __LINE__));
            m_alloc = m_count = other.m_count;
            ArrayCopy(m_data, other.m_data, m_count);
        }
    }
    // Keeps the allocation when it is large enough; never shrinks it.
    TFArray& operator=(const TFArray& other) {
        if (this != &other) {
            this->CopyGrowStep(other);
            if (other.m_count > m_alloc)
                Realloc(CalcAlloc(other.m_count, m_alloc, this->GrowStep()), 0);
            ArrayCopy(m_data, other.m_data, other.m_count);
            m_count = other.m_count;
        }
        return *this;
    }
    ~TFArray() { MemFree(m_data); }

    // The growth rule of this array's policy; may double *step.
    static unsigned CalcAlloc(unsigned count, unsigned alloc, unsigned* step) {
        return step ? ArrayCalcAlloc(count, alloc, step) : count;
    }

    unsigned Count() const { return m_count; }
    unsigned Alloc() const { return m_alloc; }
    // The bytes the elements in use occupy.
    unsigned Bytes() const { return m_count * static_cast<unsigned>(sizeof(T)); }
    T* Ptr() { return m_data; }
    const T* Ptr() const { return m_data; }

    T& operator[](unsigned index) {
        ASSERT(index < m_count);
        return m_data[index];
    }
    const T& operator[](unsigned index) const {
        ASSERT(index < m_count);
        return m_data[index];
    }
    // The last element.
    T* Top() {
        ASSERT(m_count);
        return m_data + m_count - 1;
    }
    const T* Top() const {
        ASSERT(m_count);
        return m_data + m_count - 1;
    }
    // Removes and returns the last element.
    T Pop() {
        if (!ASSERT((TFArray<T,C>::Count())))
            return T();
        return m_data[--m_count];
    }

    // Stores a copy of element at the end; returns its index. An element of this very
    // array stays valid while the block moves.
    unsigned Add(const T& element) {
        if (m_count >= m_alloc) {
            if (&element >= m_data && &element < m_data + m_count) {
                unsigned at = static_cast<unsigned>(&element - m_data);
                Grow(m_count + 1);
                new (&m_data[m_count]) T(m_data[at]);
                return m_count++;
            }
            Grow(m_count + 1);
        }
        new (&m_data[m_count]) T(element);
        return m_count++;
    }

    // Sets the count, growing by the rule; new elements are undefined and shrinking
    // keeps the allocation.
    void SetCount(unsigned count) {
        Grow(count);
        m_count = count;
    }
    // Raises the count (never lowers it); zero-fills the new elements when asked.
    void GrowCount(unsigned count, bool zeroFill) {
        if (count <= m_count)
            return;
        Grow(count);
        if (zeroFill)
            MemZero(m_data + m_count, size_t(count - m_count) * sizeof(T));
        m_count = count;
    }
    // Makes room for count more elements; the count is unchanged.
    void Reserve(unsigned count) { Grow(m_count + count); }
    // Raises the count by count; returns the first new (undefined) element.
    T* Extend(unsigned count) {
        unsigned first = m_count;
        SetCount(m_count + count);
        return m_data + first;
    }
    // Copies count elements to the end; returns the index of the first. The source may
    // be elements of this array.
    unsigned Append(const T* source, unsigned count) {
        unsigned first = m_count;
        if (first + count > m_alloc && source >= m_data && source < m_data + m_alloc) {
            size_t offset = source - m_data;
            Grow(first + count);
            source = m_data + offset;
        } else {
            Grow(first + count);
        }
        ArrayCopy(m_data + first, source, count);
        m_count = first + count;
        return first;
    }
    // Replaces the contents with count elements from source, which must not overlap the
    // array's block.
    void Copy(const T* source, unsigned count) {
        if (count > m_alloc) {
            if (!OutsideBlock(source, count))
                return;
            Realloc(CalcAlloc(count, m_alloc, this->GrowStep()), 0);
        }
        ArrayCopy(m_data, source, count);
        m_count = count;
    }
    // As Copy, with the allocation exactly count.
    void CopyExact(const T* source, unsigned count) {
        if (count != m_alloc && !OutsideBlock(source, count))
            return;
        Realloc(count, 0);
        ArrayCopy(m_data, source, count);
        m_count = count;
    }
    // Inserts element before index (index may be the count); returns its slot.
    T* InsertAt(const T& element, unsigned index) {
        T copy = element;
        Grow(m_count + 1);
        ++m_count;
        if (!ASSERT(index < m_count)) {
            --m_count;
            return nullptr;
        }
        MemMove(m_data + index + 1, m_data + index, size_t(m_count - 1 - index) * sizeof(T));
        new (&m_data[index]) T(copy);
        return m_data + index;
    }
    // Moves count elements within the array; the ranges may overlap.
    void Move(unsigned destIndex, unsigned sourceIndex, unsigned count) {
        if (!ASSERT(destIndex + count <= (TFArray<T,C>::Count())))
            return;
        if (!ASSERT(sourceIndex + count <= (TFArray<T,C>::Count())))
            return;
        MemMove(m_data + destIndex, m_data + sourceIndex, size_t(count) * sizeof(T));
    }
    // Lowers the count; the allocation is unchanged.
    void Trim(unsigned count) {
        if (ASSERT(count <= (TFArray<T,C>::Count())))
            m_count = count;
    }

    // Sets the allocation to exactly alloc and the count to count; kept elements stay.
    void Realloc(unsigned alloc, unsigned count) {
        if (m_count > count)
            m_count = count;
        if (alloc != m_alloc) {
            T* block = static_cast<T*>(ArrayRealloc(m_data, size_t(alloc) * sizeof(T)));
            if (block != m_data) {
                unsigned kept = m_count < alloc ? m_count : alloc;
                if (block)
                    ArrayCopy(block, m_data, kept);
                MemFree(m_data);
                m_data = block;
            }
            m_alloc = alloc;
            if (m_count > alloc)
                m_count = alloc;
        }
        if (m_count < count)
            m_count = count < alloc ? count : alloc;
    }

    // Adopts a MemAlloc block holding count elements; frees the old block.
    void Attach(T* block, unsigned count) {
        MemFree(m_data);
        m_data = block;
        m_alloc = block ? static_cast<unsigned>(MemSize(block) / sizeof(T)) : 0;
        m_count = count;
        if (!ASSERT(m_alloc >= m_count))
            m_count = m_alloc;
    }
    // Hands the block to the caller (who frees it with MemFree) and leaves the array empty.
    T* Detach() {
        T* block = m_data;
        m_data = nullptr;
        m_alloc = m_count = 0;
        return block;
    }
    void Free() {
        MemFree(m_data);
        m_data = nullptr;
        m_alloc = m_count = 0;
    }
    // Destroys every element, last to first, then frees the block.
    void Clear() {
        for (unsigned i = m_count; i-- > 0;)
            m_data[i].~T();
        Free();
    }

private:
    // A source that a reallocation would free must not be copied from.
    bool OutsideBlock(const T* source, unsigned count) const {
        if (!m_data || !count)
            return true;
        return ASSERT((m_data + m_alloc <= source) || (source + count <= m_data));
    }
    // Makes room for count elements by the growth rule.
    void Grow(unsigned count) {
        if (count <= m_alloc)
            return;
        // The spare room never takes an array whose count keeps within the allocation
        // limit past it: the growth step may run past the limit, the count may not.
        constexpr unsigned MOST = (MAX_ALLOC - 1) / sizeof(T);
        unsigned alloc = CalcAlloc(count, m_alloc, this->GrowStep());
        Realloc(alloc > MOST && count <= MOST ? MOST : alloc, m_count);
    }

    T* m_data = nullptr;
    unsigned m_alloc = 0;
    unsigned m_count = 0;
};

class CBitArray {
public:
    // The first set bit at or after the start word (its first word ANDed with mask);
    // -1 when none.
    int FindNextSet(unsigned startWord, unsigned mask) const;
    // The first clear bit likewise; 32 x word count when every stored bit from there is
    // set, the start word's first bit when it lies at or past the stored words.
    int FindNextClear(unsigned startWord, unsigned mask) const;
    // count (at most 32) bits from bit index, the first at bit 0 of the result.
    unsigned GetBits(unsigned index, unsigned count) const;
    // Replaces count (at most 32) bits from bit index with value.
    void SetBits(unsigned index, unsigned count, unsigned value);
    bool Get(unsigned index) const { return GetBits(index, 1) != 0; }
    void Set(unsigned index, bool value) { SetBits(index, 1, value ? 1 : 0); }

    // Replaces the bits with bytes bytes.
    void CopyBytes(const void* bytes, unsigned size);
    void And(const CBitArray& other);
    void AndNot(const CBitArray& other);
    void Or(const CBitArray& other);
    void Xor(const CBitArray& other);
    // Complements every stored word; bits past them stay 0.
    void Invert();
    // Lowers the word count to count less its trailing zero words.
    void TrimZeroWords(unsigned count);

    unsigned WordCount() const { return m_words.Count(); }
    unsigned Bytes() const { return m_words.Bytes(); }
    const unsigned* Words() const { return m_words.Ptr(); }
    void Clear() { m_words.Free(); }

private:
    void GrowWords(unsigned count);

    TFArray<unsigned> m_words;
};
