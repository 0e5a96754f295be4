// CRefObject: the base of every engine object that handles and caches share. The count
// is a plain integer (the owner serialises changes), 0 after construction: the first
// owner adds the first reference (++m_refCount), and the last Release destroys the
// object and frees its memory. Objects are allocated from the engine heap.
//
// IRefCount: the interface form used by platform and interface classes, each of which
// keeps its own counter (atomic in the platform classes, plain elsewhere). TRefCounted
// gives an interface the plain form.
#pragma once

#include <cstddef>

#include "Core/Basics/Assert.h"
#include "Core/Basics/Types.h"
#include "Core/Platform/Linux/Standalone/Mem.h"

class CRefObject {
public:
    CRefObject() = default;
    CRefObject(const CRefObject&) = delete;
    CRefObject& operator=(const CRefObject&) = delete;
    // An object is destroyed only with a count of 0.
    virtual ~CRefObject() { ASSERT(!m_refCount); }

    static void* operator new(size_t bytes) { return MemAlloc(bytes, false, __FILE__, __LINE__); }
    static void operator delete(void* ptr) { MemFree(ptr); }

    // Drops one reference; the last one destroys the object.
    void Release() {
        if (!ASSERT(m_refCount))
            return;
        if (!--m_refCount)
            delete this;
    }
    void AddRef() { ++m_refCount; }
    i32 GetRefCount() const { return m_refCount; }

    i32 m_refCount = 0;
};

class IRefCount {
public:
    // Drops one reference (asserting when none is left); at 0 the object deletes itself.
    virtual void Release() = 0;
    virtual void AddRef() = 0;
    virtual i32 GetRefCount() const = 0;

protected:
    virtual ~IRefCount() = default;
};

// The IRefCount operations over interface I with a plain count, 0 after construction;
// the object is deleted (from the engine heap) with its last reference.
template <class I>
class TRefCounted : public I {
public:
    void Release() override {
        if (!ASSERT(m_refCount))
            return;
        if (!--m_refCount)
            delete this;
    }
    void AddRef() override { ++m_refCount; }
    i32 GetRefCount() const override { return i32(m_refCount); }

    static void* operator new(size_t bytes) { return MemAlloc(bytes, false, __FILE__, __LINE__); }
    static void operator delete(void* ptr) { MemFree(ptr); }

private:
    u32 m_refCount = 0;
};
