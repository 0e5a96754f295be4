// The converter families beside the blitters, each on the registry of ImgConverter.h:
//   flippers        (CFlipInterface)         key: kind, horizontal, vertical
//   alpha unpackers (CUnpackAlphaInterface)  key: format, lower
//   colour adjusters (CAdjInterface)         key: format
//   shrinkers       (CShrinkInterface)       key: format
// Their registries are set up after the blitter registry and in that order (each one's
// first use sets up the ones before it), so they are torn down in the reverse order,
// before the blitter registry. The registered objects are listed in the row files
// (ImgFlipRows.inl, ImgUnpackRows.inl, ImgAdjRows.inl, ImgShrinkRows.inl) and
// defined in ImgConvTable.cpp.
#pragma once

#include "Core/Basics/Coord.h"
#include "Core/Basics/Types.h"
#include "Engine/Gr/Img/ImgConverter.h"

// The dims of the next smaller level: each axis halved, at least 1.
inline Coord2u ImgConvHalfDims(const Coord2u& dims) {
    return {dims.x > 1 ? dims.x / 2 : 1, dims.y > 1 ? dims.y / 2 : 1};
}

// ---- Flippers ------------------------------------------------------------------------------
// kind: the pixel size in bits for linear formats (8, 16, 24, 32); for block formats 0
// (DXT1), 1 (DXT2, DXT3), 2 (DXT4, DXT5, DXTL) or 3 (DXTA). horizontal, vertical: 0 or 1.
class CFlipHashKey {
public:
    CFlipHashKey(u32 kind, u32 horizontal, u32 vertical)
        : m_kind(kind), m_horizontal(horizontal), m_vertical(vertical) {}

    u32 GetHash() const {
        u32 top = 0;
        if (m_kind >= 8)
            top = 31u - static_cast<u32>(__builtin_clz(m_kind));
        return ((m_horizontal + m_vertical) ^ (m_kind * 4)) ^ top;
    }
    bool operator==(const CFlipHashKey& other) const {
        return m_kind == other.m_kind && m_horizontal == other.m_horizontal && m_vertical == other.m_vertical;
    }

    u32 m_kind;
    u32 m_horizontal;
    u32 m_vertical;
};

class CFlipInterface : public TImgConverter<CFlipInterface, CFlipHashKey> {
public:
    // Rewrites one level in place; pitch is bytes from one row of texels (or blocks) to
    // the next.
    virtual void Flip(void* level, const Coord2u* dims, u32 pitch) const = 0;
    static Registry& GetRegistry();

protected:
    CFlipInterface(u32 kind, u32 horizontal, u32 vertical);
    ~CFlipInterface() = default;
};

// ---- Alpha unpackers -----------------------------------------------------------------------
// lower: 1 stretches the lower half of the alpha range, 0 the upper half.
class CUnpackAlphaHashKey {
public:
    CUnpackAlphaHashKey(u32 format, u32 lower) : m_format(format), m_lower(lower) {}

    u32 GetHash() const { return m_lower ? m_format << 1 : m_format; }
    bool operator==(const CUnpackAlphaHashKey& other) const {
        return m_format == other.m_format && m_lower == other.m_lower;
    }

    u32 m_format;
    u32 m_lower;
};

class CUnpackAlphaInterface : public TImgConverter<CUnpackAlphaInterface, CUnpackAlphaHashKey> {
public:
    // Rewrites one tightly packed level in place.
    virtual void Unpack(void* level, const Coord2u* dims) const = 0;
    static Registry& GetRegistry();

protected:
    CUnpackAlphaInterface(u32 format, u32 lower);
    ~CUnpackAlphaInterface() = default;
};

// ---- Keys of one format ----------------------------------------------------------------------
class CFormatHashKey {
public:
    explicit CFormatHashKey(u32 format) : m_format(format) {}

    u32 GetHash() const { return m_format; }
    bool operator==(const CFormatHashKey& other) const { return m_format == other.m_format; }

    u32 m_format;
};

// ---- Colour adjusters ------------------------------------------------------------------------
class CAdjHashKey : public CFormatHashKey {
public:
    using CFormatHashKey::CFormatHashKey;
};

class CAdjInterface : public TImgConverter<CAdjInterface, CAdjHashKey> {
public:
    // Rewrites one tightly packed level in place by the 12 fixed-point matrix entries.
    virtual void Adjust(void* level, const Coord2u* dims, const i32* matrix) const = 0;
    static Registry& GetRegistry();

protected:
    explicit CAdjInterface(u32 format);
    ~CAdjInterface() = default;
};

// ---- Shrinkers -------------------------------------------------------------------------------
class CShrinkHashKey : public CFormatHashKey {
public:
    using CFormatHashKey::CFormatHashKey;
};

class CShrinkInterface : public TImgConverter<CShrinkInterface, CShrinkHashKey> {
public:
    // Each writes every pixel (or block) of the destination level of dims destDims from
    // the level above it: ShrinkXY halves both axes (source 2x by 2y), ShrinkX the width
    // (2x by y), ShrinkY the height (x by 2y). An odd source axis loses its last row or
    // column. Pitches are bytes from one row of pixels (or blocks) to the next, 0 for
    // tight rows.
    virtual void ShrinkXY(void* dest, u32 destPitch, const Coord2u& destDims, const void* source,
                          u32 sourcePitch) const = 0;
    virtual void ShrinkX(void* dest, u32 destPitch, const Coord2u& destDims, const void* source,
                         u32 sourcePitch) const = 0;
    virtual void ShrinkY(void* dest, u32 destPitch, const Coord2u& destDims, const void* source,
                         u32 sourcePitch) const = 0;
    static Registry& GetRegistry();

protected:
    explicit CShrinkInterface(u32 format);
    ~CShrinkInterface() = default;
};
