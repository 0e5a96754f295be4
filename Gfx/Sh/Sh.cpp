/*
 * Holds a lighting environment as three arrays, one for each colour channel, of order squared
 * spherical-harmonic coefficients. ShInit sizes the arrays and must come first, as the other
 * functions take their loop bounds from the order it sets. Lights are evaluated by D3DX and added
 * to what is there, while a cube map's projection replaces it. The apply functions turn the
 * coefficients into rows of shader constants, for plain irradiance or against a precomputed basis,
 * and set them on a model or on the device.
 */
#include "Gfx/Sh/Sh.h"

#include "Core/Basics/Assert.h"
#include "Core/Platform/Common/Log.h"
#include "Engine/Gr/GrDevice.h"
#include "Engine/Gr/GrModel.h"
#include "Engine/Gr/Img/ImgDds.h"
#include "Platform/D3dx9/D3dx9Sh.h"
#include "Platform/D3d9/D3d9.h"
#include "Services/File/File.h"
#include "Services/Token/Token.h"

#include <cstdio>
#include <cstring>

namespace {

// The constants of the order-3 irradiance: each a band's cosine-lobe factor over pi times
// the basis function's normalisation.
constexpr float SH_K0 = 0.28209478f;
// 2/3, the factor of the linear band, times 0.4886025.
constexpr float SH_K1 = 0.32573497f;
// 1/4, the factor of the quadratic band, times 1.0925485, for the xy, yz and zx terms.
constexpr float SH_K2 = 0.27313709f;
constexpr float SH_K3 = 0.07884789f;
// Three times SH_K3. The term 3z² - 1 is split in two: the z² part uses this constant, and the -1
// part uses SH_K3 in the constant column.
constexpr float SH_K4 = 0.23654369f;
// 1/4 times 0.5462742, for the x² - y² term, which makes it half of SH_K2.
constexpr float SH_K5 = 0.13656855f;

u32 Coeffs(const ShCoefficients& sh) { return sh.m_order * sh.m_order; }

// Adds the three channels of a light the D3DX stand-in evaluated into temporaries.
template <class F>
bool AddLight(ShCoefficients* sh, F evaluate) {
    // Sized for the highest order, of which just the first order squared entries are filled and
    // read. D3DX overwrites its outputs, so evaluating straight into the record would lose the
    // earlier lights, and a failed evaluation could leave it half changed.
    float light[3][Platform::D3DXSH_MAXORDER * Platform::D3DXSH_MAXORDER];
    if (Platform::FAILED(evaluate(light[0], light[1], light[2])))
        return false;
    for (u32 c = 0; c < 3; ++c)
        for (u32 i = 0; i < Coeffs(*sh); ++i)
            sh->Channel(c)[i] += light[c][i];
    return true;
}

Platform::D3DXVECTOR3 Vector(const Coord3f& v) { return {v.x, v.y, v.z}; }

bool SetConstants(const char* const (&names)[SH_CONSTANT_COUNT], const Coord4f (&values)[SH_CONSTANT_COUNT],
                  HGrModel model) {
    for (u32 i = 0; i < SH_CONSTANT_COUNT; ++i) {
        const u32 token = TokenFromString(names[i]);
        const Coord4f& v = values[i];
        const float row[4] = {v.x, v.y, v.z, v.w};
        // With a model the row goes to its material, and with a null model to the device. The
        // first row refused ends the loop, and the rows before it stay set.
        if (!(model ? GrModelSetMaterialConstant(model, token, row) : GrDeviceSetMaterialConstant(nullptr, token, v)))
            return false;
    }
    return true;
}

void ZeroConstants(Coord4f out[SH_CONSTANT_COUNT]) {
    for (u32 i = 0; i < SH_CONSTANT_COUNT; ++i)
        out[i] = {};
}

// Projects level 0 of a DDS cube map, read by the image library as float texels, through
// a scratch cube texture of A32B32G32R32F. False with the reason in why.
bool ProjectFile(ShCoefficients* sh, const void* data, u32 bytes, char* why, u32 whyChars) {
    Coord2u dims;
    if (!ImgDdsIdentifyCubeRgba(data, bytes, &dims, why, whyChars))
        return false;
    // Counted in floats, four to a texel: a 256x256 face has 262144, and the six faces lie one
    // after another in texels.
    const u64 faceFloats = u64(dims.x) * dims.y * 4;
    TFArray<float> texels;
    texels.SetCount(u32(faceFloats * 6));
    float* faces[6];
    for (u32 f = 0; f < 6; ++f)
        faces[f] = texels.Ptr() + f * faceFloats;
    Platform::IDirect3DCubeTexture9* cube = nullptr;
    // The texture is created after the faces have been read, so when either step fails there is no
    // texture to release.
    if (!ImgDdsReadCubeRgba(data, bytes, faces) ||
        Platform::FAILED(Platform::D3d9CreateScratchCubeTexture(dims.x, 1, Platform::D3DFMT_A32B32G32R32F, &cube))) {
        snprintf(why, whyChars, "the faces do not read");
        return false;
    }
    bool ok = true;
    for (u32 f = 0; ok && f < 6; ++f) {
        Platform::D3DLOCKED_RECT locked;
        ok = !Platform::FAILED(cube->LockRect(Platform::D3DCUBEMAP_FACES(f), 0, &locked, nullptr, 0));
        // Copied row by row because the texture's Pitch may be larger than the 16 bytes per texel
        // that the rows in texels take.
        for (u32 y = 0; ok && y < dims.y; ++y)
            memcpy(static_cast<u8*>(locked.pBits) + size_t(y) * locked.Pitch, faces[f] + u64(y) * dims.x * 4,
                   size_t(dims.x) * 4 * sizeof(float));
        // ok is still true here just when this face was locked, so a failed lock is not followed
        // by an unlock.
        if (ok)
            cube->UnlockRect(Platform::D3DCUBEMAP_FACES(f), 0);
    }
    // The projection writes directly into the record's channels, so a failure may leave them
    // changed. ShProjectCubemap deals with that by zeroing them.
    ok = ok && !Platform::FAILED(Platform::D3DXSHProjectCubeMap(sh->m_order, cube, sh->m_red.Ptr(),
                                                                 sh->m_green.Ptr(), sh->m_blue.Ptr()));
    cube->Release();
    if (!ok)
        snprintf(why, whyChars, "the projection failed");
    return ok;
}

}  // namespace

void ShInit(ShCoefficients* sh, u32 order) {
    ASSERT(order >= SH_MIN_ORDER && order <= SH_MAX_ORDER);
    sh->m_order = order;
    for (u32 c = 0; c < 3; ++c)
        sh->Channel(c).SetCount(order * order);
    // Zeroing comes after the arrays are sized, since it writes order squared entries in each
    // channel.
    ShZero(sh);
}

void ShZero(ShCoefficients* sh) {
    for (u32 c = 0; c < 3; ++c)
        for (u32 i = 0; i < Coeffs(*sh); ++i)
            sh->Channel(c)[i] = 0.0f;
}

void ShScale(ShCoefficients* sh, float factor) {
    for (u32 c = 0; c < 3; ++c)
        for (u32 i = 0; i < Coeffs(*sh); ++i)
            sh->Channel(c)[i] *= factor;
}

void ShAdd(ShCoefficients* sh, const ShCoefficients& rhs) {
    // The loop is bounded by sh's order, so a smaller rhs would be read past its end: order 4 has
    // 16 coefficients and order 3 has 9. On a mismatch sh keeps its values.
    if (!ASSERT(sh->m_order == rhs.m_order))
        return;
    for (u32 c = 0; c < 3; ++c)
        for (u32 i = 0; i < Coeffs(*sh); ++i)
            sh->Channel(c)[i] += rhs.Channel(c)[i];
}

bool ShAddConeLight(ShCoefficients* sh, const Coord3f& direction, float radius, const Coord3f& color) {
    const Platform::D3DXVECTOR3 d = Vector(direction);
    return AddLight(sh, [&](float* r, float* g, float* b) {
        return Platform::D3DXSHEvalConeLight(sh->m_order, &d, radius, color.x, color.y, color.z, r, g, b);
    });
}

bool ShAddDirectionalLight(ShCoefficients* sh, const Coord3f& direction, const Coord3f& color) {
    const Platform::D3DXVECTOR3 d = Vector(direction);
    return AddLight(sh, [&](float* r, float* g, float* b) {
        return Platform::D3DXSHEvalDirectionalLight(sh->m_order, &d, color.x, color.y, color.z, r, g, b);
    });
}

bool ShAddHemisphereLight(ShCoefficients* sh, const Coord3f& direction, const Coord3f& top, const Coord3f& bottom) {
    const Platform::D3DXVECTOR3 d = Vector(direction);
    // The evaluation returns red, green and blue, so the alpha of 0 merely fills the structure.
    const Platform::D3DXCOLORVALUE high = {top.x, top.y, top.z, 0.0f}, low = {bottom.x, bottom.y, bottom.z, 0.0f};
    return AddLight(sh, [&](float* r, float* g, float* b) {
        return Platform::D3DXSHEvalHemisphereLight(sh->m_order, &d, high, low, r, g, b);
    });
}

bool ShAddSphericalLight(ShCoefficients* sh, const Coord3f& position, float radius, const Coord3f& color) {
    const Platform::D3DXVECTOR3 p = Vector(position);
    return AddLight(sh, [&](float* r, float* g, float* b) {
        return Platform::D3DXSHEvalSphericalLight(sh->m_order, &p, radius, color.x, color.y, color.z, r, g, b);
    });
}

void ShProjectCubemap(ShCoefficients* sh, const wchar* name) {
    // This text stays in place when the file cannot be opened, as the callback that would replace
    // it is then not run.
    char why[256] = "the file does not open";
    const bool projected = FileUseData(name, FILE_OPEN_READ, [&](const void* data, u32 bytes) {
        return ProjectFile(sh, data, bytes, why, sizeof(why));
    });
    if (!projected) {
        LogWrite(LOG_TYPE_ERROR, "Error loading cubemap \"%S\": %s", name, why);
        // A failed load leaves no light at all, neither the earlier coefficients nor part of a
        // projection.
        ShZero(sh);
    }
}

void ShApplyConstants(const ShCoefficients& sh, Coord4f out[SH_CONSTANT_COUNT]) {
    // The rows below read up to l[8], so nine coefficients are needed, which is order 3. Higher
    // bands of a larger order are not used.
    if (!ASSERT(sh.m_order >= SH_APPLY_MIN_ORDER)) {
        ZeroConstants(out);
        return;
    }
    for (u32 c = 0; c < 3; ++c) {
        const float* l = sh.Channel(c).Ptr();
        // The factors of a normal's x, y, z and 1. The minus signs cancel those in the D3DX basis
        // functions. With l[0] = 1 and the rest 0 the row is (0, 0, 0, 0.28209478), the same light
        // from all sides.
        out[c] = {-SH_K1 * l[3], -SH_K1 * l[1], SH_K1 * l[2], SH_K0 * l[0] - SH_K3 * l[6]};
        // The factors of xy, yz, z² and zx. With l[6] = 1 alone, a normal along z gets 0.23654369
        // here and -0.07884789 from the row above, together 0.1576958.
        out[3 + c] = {SH_K2 * l[4], -SH_K2 * l[5], SH_K4 * l[6], -SH_K2 * l[7]};
    }
    // The x² - y² factor is the last one left, so the three channels share a single row.
    out[6] = {SH_K5 * sh.m_red[8], SH_K5 * sh.m_green[8], SH_K5 * sh.m_blue[8], 1.0f};
}

void ShApplyPrtConstants(const ShCoefficients& sh, const float* basis, Coord4f out[SH_CONSTANT_COUNT]) {
    if (!ASSERT(sh.m_order == SH_PRT_ORDER)) {
        ZeroConstants(out);
        return;
    }
    // dot[k][c]: block k's channel c dotted with the record's channel c.
    float dot[SH_PRT_BLOCKS][3];
    for (u32 k = 0; k < SH_PRT_BLOCKS; ++k)
        for (u32 c = 0; c < 3; ++c) {
            // The basis stores three channel runs for each block, so block 2, channel 1 starts at
            // 7 * SH_PRT_COEFFS. The caller must supply SH_PRT_BLOCKS * 3 such runs, as the length
            // is not known here.
            const float* block = basis + (k * 3 + c) * SH_PRT_COEFFS;
            float sum = 0.0f;
            for (u32 i = 0; i < SH_PRT_COEFFS; ++i)
                sum += block[i] * sh.Channel(c)[i];
            dot[k][c] = sum;
        }
    // Block 0 fills one row with its three channels side by side. The other eight blocks are
    // grouped by channel, two rows each: red in rows 1 and 2, green in 3 and 4, blue in 5 and 6.
    out[0] = {dot[0][0], dot[0][1], dot[0][2], 0.0f};
    for (u32 c = 0; c < 3; ++c) {
        out[1 + 2 * c] = {dot[1][c], dot[2][c], dot[3][c], dot[4][c]};
        out[2 + 2 * c] = {dot[5][c], dot[6][c], dot[7][c], dot[8][c]};
    }
}

bool ShApply(const ShCoefficients& sh, HGrModel model) {
    Coord4f values[SH_CONSTANT_COUNT];
    ShApplyConstants(sh, values);
    return SetConstants(SH_CONSTANT_NAMES, values, model);
}

bool ShApplyPrt(const ShCoefficients& sh, HGrModel model, const float* basis) {
    Coord4f values[SH_CONSTANT_COUNT];
    // basis is read during this call and not kept, so the caller may free it afterwards.
    ShApplyPrtConstants(sh, basis, values);
    return SetConstants(SH_PRT_CONSTANT_NAMES, values, model);
}
