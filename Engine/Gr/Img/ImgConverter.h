// The converter registry shared by the image library's converter families (blitters,
// flippers, alpha unpackers, colour adjusters, shrinkers). Each family has:
//   a key base    the key fields, GetHash() (32 bits, only selects a slot) and operator==
//                 over every field;
//   an interface  derived from TImgConverter<Interface, Key>, declaring the family's pure
//                 virtual operations; its constructor calls Register once its own base is
//                 complete;
//   its registry  one TImgConverterRegistry behind a function-local static, so it exists
//                 before the first converter of any file registers and, completed inside
//                 that converter's constructor, is destroyed after every converter.
// Concrete converters are global objects, one per key, entered before main and unlinked
// at exit; between those points a registry is read only, from any thread. Entries are
// not owned. Equal keys may be registered more than once: Find returns the earliest.
#pragma once

#include <cstddef>

#include "Core/Collections/Hash.h"

template <class Interface, class Key>
class TImgConverterRegistry : public THash<Interface, Key> {
public:
    // 8 slots, doubling as THash grows up to its cap of 1024.
    explicit TImgConverterRegistry(int linkOffset) { this->Initialize(linkOffset, 0); }
};

template <class Interface, class Key>
class TImgConverter : public Key {
public:
    using Registry = TImgConverterRegistry<Interface, Key>;

    const Key& GetKey() const { return *this; }
    bool IsRegistered() const { return m_hashLink.m_fullLink.IsLinked(); }

    THashLink<Interface> m_hashLink;

protected:
    explicit TImgConverter(const Key& key) : Key(key) {}
    // Takes the converter out of its registry entirely (the lookup index, the slot count
    // and the list of all entries), so that no lookup finds it once it is gone; a
    // converter that was never added is left as it is and its registry is not touched. A
    // registered converter's registry outlives it, as the registry is complete before the
    // first converter's constructor returns. No virtual destructor: converters are never
    // deleted through the interface.
    ~TImgConverter() {
        if (IsRegistered())
            Interface::GetRegistry().Remove(static_cast<Interface*>(this));
    }
    TImgConverter(const TImgConverter&) = delete;
    TImgConverter& operator=(const TImgConverter&) = delete;

    static void Register(Registry& registry, Interface* self) { registry.Insert(self, self->GetKey().GetHash()); }
};
