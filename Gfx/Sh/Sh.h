// Spherical-harmonic lighting environments: three channels of order * order coefficients
// (the D3DX stand-in's basis and order, Platform/D3dx9/D3dx9Sh.h), built from analytic
// lights and cube maps and handed to materials as shader constants. Scripting thread only.
//
// Callers check orders and values before calling: the functions assert what a script
// cannot reach once the sh module has checked it.
#pragma once

#include "Core/Basics/Coord.h"
#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"
#include "Engine/Gr/GrModelBase.h"

constexpr u32 SH_MIN_ORDER = 2;
constexpr u32 SH_MAX_ORDER = 6;
constexpr u32 SH_APPLY_MIN_ORDER = 3;  // ShApply reads bands 0 to 2
constexpr u32 SH_PRT_ORDER = 6;        // the order the radiance transfer is traced at
constexpr u32 SH_PRT_COEFFS = SH_PRT_ORDER * SH_PRT_ORDER;
constexpr u32 SH_PRT_BLOCKS = 9;  // the cluster mean, then eight PCA vectors
// Floats of one cluster's PCA basis: blocks of red, green and blue, 36 floats each.
constexpr u32 SH_PRT_BASIS_FLOATS = SH_PRT_BLOCKS * 3 * SH_PRT_COEFFS;
constexpr u32 SH_CONSTANT_COUNT = 7;

// The material-constant names (packed with TokenFromString) the two kinds of constants go
// under; materials that read SH lighting declare float4 constants of these names.
//   SH_CONSTANT_NAMES: shar, shag, shab = (-k1 L3, -k1 L1, k1 L2, k0 L0 - k3 L6) of red,
//     green and blue; shbr, shbg, shbb = (k2 L4, -k2 L5, k4 L6, -k2 L7); shc = (k5 L8 of
//     each channel, 1). Exit radiance of a unit-albedo surface of normal n:
//     dot(shaX, (n, 1)) + dot(shbX, n.xyzz * n.yzzx) + shc.X * (n.x^2 - n.y^2).
//   SH_PRT_CONSTANT_NAMES: prtmean = (mean red . R, mean green . G, mean blue . B, 0);
//     prtrlo, prtrhi = the eight PCA vectors of red dotted with R; likewise green, blue.
inline constexpr const char* SH_CONSTANT_NAMES[SH_CONSTANT_COUNT] = {"shar", "shag", "shab", "shbr",
                                                                     "shbg", "shbb", "shc"};
inline constexpr const char* SH_PRT_CONSTANT_NAMES[SH_CONSTANT_COUNT] = {"prtmean", "prtrlo", "prtrhi", "prtglo",
                                                                         "prtghi",  "prtblo", "prtbhi"};

struct ShCoefficients {
    TFArray<float> m_red, m_green, m_blue;  // order * order each
    u32 m_order = 0;

    TFArray<float>& Channel(u32 c) { return c == 0 ? m_red : c == 1 ? m_green : m_blue; }
    const TFArray<float>& Channel(u32 c) const { return c == 0 ? m_red : c == 1 ? m_green : m_blue; }
};

// Zero-filled channels of order (SH_MIN_ORDER to SH_MAX_ORDER) squared floats.
void ShInit(ShCoefficients* sh, u32 order);
void ShZero(ShCoefficients* sh);
void ShScale(ShCoefficients* sh, float factor);
// Asserts "m_order == rhs.m_order".
void ShAdd(ShCoefficients* sh, const ShCoefficients& rhs);

// The lights add their coefficients (Platform/D3dx9/D3dx9Sh.h gives their meaning). False,
// nothing added, for a direction of length 0 or a value that is not finite.
bool ShAddConeLight(ShCoefficients* sh, const Coord3f& direction, float radius, const Coord3f& color);
bool ShAddDirectionalLight(ShCoefficients* sh, const Coord3f& direction, const Coord3f& color);
bool ShAddHemisphereLight(ShCoefficients* sh, const Coord3f& direction, const Coord3f& top, const Coord3f& bottom);
bool ShAddSphericalLight(ShCoefficients* sh, const Coord3f& position, float radius, const Coord3f& color);

// Replaces the coefficients with the projection of level 0 of a DDS cube-map file, read by
// the image library (every layout ImgDdsReadCubeRgba takes); a file that does not load
// is logged (Error "Error loading cubemap \"<name>\": <reason>", a format it does not
// read named) and leaves them zero. The reason follows the name because this reader takes
// DDS only where the D3DX loader took more formats: the log says which part failed.
void ShProjectCubemap(ShCoefficients* sh, const wchar* name);

// The seven constants of ShApply and ShApplyPrt, in name order. ShApplyConstants asserts
// an order of at least 3, ShApplyPrtConstants "m_order == 6"; a failed assertion gives
// zeros. basis: SH_PRT_BASIS_FLOATS floats.
void ShApplyConstants(const ShCoefficients& sh, Coord4f out[SH_CONSTANT_COUNT]);
void ShApplyPrtConstants(const ShCoefficients& sh, const float* basis, Coord4f out[SH_CONSTANT_COUNT]);
// Set the constants on every submodel of model, or device-wide on the active device when
// model is null; false when the graphics core refused one (its refusal text stands).
bool ShApply(const ShCoefficients& sh, HGrModel model);
bool ShApplyPrt(const ShCoefficients& sh, HGrModel model, const float* basis);
