/*
 * Builds the starting state tables for a device and for one sampler, as plain DWORD arrays indexed
 * by Direct3D 9 state number. Both functions clear the caller's array first and then write the
 * non-zero defaults, so whatever it held before is lost. They keep no state of their own and call
 * no device.
 */
#include "Platform/D3d9/Tokens/D3d9StateTypes.h"

#include <bit>
#include <cstring>
#include <initializer_list>
#include <utility>

namespace Platform {

void D3d9DefaultRenderStates(DWORD (&rs)[D3D9_RENDER_STATE_COUNT], bool depthBuffer) {
    // The parameter is a reference to an array, so sizeof covers all 210 DWORDs (840 bytes); with
    // a pointer it would give only the pointer's size.
    memset(rs, 0, sizeof(rs));
    rs[D3DRS_ZENABLE] = depthBuffer ? D3DZB_TRUE : D3DZB_FALSE;
    rs[D3DRS_FILLMODE] = D3DFILL_SOLID;
    rs[D3DRS_SHADEMODE] = D3DSHADE_GOURAUD;
    rs[D3DRS_LASTPIXEL] = 1;
    // Float states hold the bit pattern, here 0x3F800000; a plain 1 would read back as a tiny
    // denormal.
    rs[D3DRS_FOGEND] = rs[D3DRS_FOGDENSITY] = std::bit_cast<DWORD>(1.0f);
    rs[D3DRS_ZWRITEENABLE] = 1;
    rs[D3DRS_SRCBLEND] = rs[D3DRS_SRCBLENDALPHA] = D3DBLEND_ONE;
    rs[D3DRS_DESTBLEND] = rs[D3DRS_DESTBLENDALPHA] = D3DBLEND_ZERO;
    rs[D3DRS_CULLMODE] = D3DCULL_CCW;
    rs[D3DRS_ZFUNC] = D3DCMP_LESSEQUAL;
    rs[D3DRS_ALPHAFUNC] = rs[D3DRS_STENCILFUNC] = rs[D3DRS_CCW_STENCILFUNC] = D3DCMP_ALWAYS;
    // KEEP is 1, so the cleared 0 would name no stencil operation.
    for (DWORD state : {D3DRS_STENCILFAIL, D3DRS_STENCILZFAIL, D3DRS_STENCILPASS, D3DRS_CCW_STENCILFAIL,
                        D3DRS_CCW_STENCILZFAIL, D3DRS_CCW_STENCILPASS})
        rs[state] = D3DSTENCILOP_KEEP;
    rs[D3DRS_STENCILMASK] = rs[D3DRS_STENCILWRITEMASK] = rs[D3DRS_TEXTUREFACTOR] = rs[D3DRS_BLENDFACTOR] =
        0xFFFFFFFF;
    rs[D3DRS_LIGHTING] = rs[D3DRS_MULTISAMPLEANTIALIAS] = 1;
    rs[D3DRS_POINTSIZE] = std::bit_cast<DWORD>(1.0f);
    rs[D3DRS_COLORWRITEENABLE] = 0xF;
    rs[D3DRS_BLENDOP] = rs[D3DRS_BLENDOPALPHA] = D3DBLENDOP_ADD;
    // States the GL device refuses, at their Direct3D 9 defaults all the same: the effect
    // compiler's device reads a pass's value of them against these.
    constexpr DWORD ONE = std::bit_cast<DWORD>(1.0f);
    // These numbers have no D3DRS_ name in the header. Each must stay below
    // D3D9_RENDER_STATE_COUNT, since the loop writes without a bounds check.
    for (auto [state, value] : {std::pair<DWORD, DWORD>{136, 1} /* CLIPPING */, {141, 1} /* COLORVERTEX */,
                                {142, 1} /* LOCALVIEWER */, {145, 1} /* DIFFUSEMATERIALSOURCE: COLOR1 */,
                                {146, 2} /* SPECULARMATERIALSOURCE: COLOR2 */, {155, ONE} /* POINTSIZE_MIN */,
                                {158, ONE} /* POINTSCALE_A */, {162, 0xFFFFFFFF} /* MULTISAMPLEMASK */,
                                {166, std::bit_cast<DWORD>(64.0f)} /* POINTSIZE_MAX */,
                                {172, 3} /* POSITIONDEGREE: CUBIC */, {173, 1} /* NORMALDEGREE: LINEAR */,
                                {178, ONE} /* MINTESSELLATIONLEVEL */, {179, ONE} /* MAXTESSELLATIONLEVEL */,
                                {182, ONE} /* ADAPTIVETESS_Z */, {190, 0xF} /* COLORWRITEENABLE1 */,
                                {191, 0xF} /* COLORWRITEENABLE2 */, {192, 0xF} /* COLORWRITEENABLE3 */})
        rs[state] = value;
}

void D3d9DefaultSamplerStates(DWORD (&ss)[D3D9_SAMPLER_STATE_COUNT]) {
    // Zero already serves as MIPFILTER NONE, a 0.0f LOD bias and BORDERCOLOR 0.
    memset(ss, 0, sizeof(ss));
    ss[D3DSAMP_ADDRESSU] = ss[D3DSAMP_ADDRESSV] = ss[D3DSAMP_ADDRESSW] = D3DTADDRESS_WRAP;
    ss[D3DSAMP_MAGFILTER] = ss[D3DSAMP_MINFILTER] = D3DTEXF_POINT;
    ss[D3DSAMP_MAXANISOTROPY] = 1;
}

}  // namespace Platform
