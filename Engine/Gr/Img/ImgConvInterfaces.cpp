#include "Engine/Gr/Img/ImgConvInterfaces.h"

#include <cstddef>

#include "Engine/Gr/Img/ImgBlt.h"

// Each registry first sets up the one before it, so the set-up order is blitters,
// flippers, alpha unpackers, colour adjusters, shrinkers whichever converter registers
// first, and the exit runs the other way round.
CFlipInterface::Registry& CFlipInterface::GetRegistry() {
    CBltInterface::GetRegistry();
    static Registry s_flipHash(static_cast<int>(offsetof(CFlipInterface, m_hashLink)));
    return s_flipHash;
}

CUnpackAlphaInterface::Registry& CUnpackAlphaInterface::GetRegistry() {
    CFlipInterface::GetRegistry();
    static Registry s_unpackAlphaHash(static_cast<int>(offsetof(CUnpackAlphaInterface, m_hashLink)));
    return s_unpackAlphaHash;
}

CAdjInterface::Registry& CAdjInterface::GetRegistry() {
    CUnpackAlphaInterface::GetRegistry();
    static Registry s_adjHash(static_cast<int>(offsetof(CAdjInterface, m_hashLink)));
    return s_adjHash;
}

CShrinkInterface::Registry& CShrinkInterface::GetRegistry() {
    CAdjInterface::GetRegistry();
    static Registry s_shrinkHash(static_cast<int>(offsetof(CShrinkInterface, m_hashLink)));
    return s_shrinkHash;
}

CFlipInterface::CFlipInterface(u32 kind, u32 horizontal, u32 vertical)
    : TImgConverter(CFlipHashKey(kind, horizontal, vertical)) {
    Register(GetRegistry(), this);
}

CUnpackAlphaInterface::CUnpackAlphaInterface(u32 format, u32 lower)
    : TImgConverter(CUnpackAlphaHashKey(format, lower)) {
    Register(GetRegistry(), this);
}

CAdjInterface::CAdjInterface(u32 format) : TImgConverter(CAdjHashKey(format)) { Register(GetRegistry(), this); }

CShrinkInterface::CShrinkInterface(u32 format) : TImgConverter(CShrinkHashKey(format)) {
    Register(GetRegistry(), this);
}
