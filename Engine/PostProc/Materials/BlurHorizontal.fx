// Four-tap blur along x.
#include "PostProcRoles.fxh"

float4 Blur < string token = ROLE_BLUR; >;

texture Texture0;
sampler2D sampler0 < string Texture = "Texture0"; > = sampler_state {
    Texture = <Texture0>;
    MinFilter = Linear;
    MagFilter = Linear;
    MipFilter = None;
    AddressU = Clamp;
    AddressV = Clamp;
};

technique medium_base
{
    pass P0 < string vsC0 = "Blur"; string psC0 = "Blur"; >
    {
        ZEnable = false;
        ZWriteEnable = false;
        CullMode = None;
        AlphaBlendEnable = false;
        VertexShader = asm {
            vs_2_0
            dcl_position v0
            def c1, 2, -2, -1, 1
            def c2, 0, 1, 0.5, 0
            mad oPos.xy, v0.xy, c1.xy, c1.zw
            mov oPos.zw, c2.xxxy
            mov r11, c2
            mad oT0.xy, c0.xy, r11.z, v0.xy
            mul r0.xy, c0.xy, c0.z
            mov oT0.z, c2.x
            mov oT0.w, r0.x
        };
        PixelShader = asm {
            ps_2_0
            def c1, -2.24766, -0.444672, 1.33924, 3
            def c2, 0.147914, 0.487427, 0.328026, 0.0366328
            dcl t0
            dcl_2d s0
            mov r0, t0.wzyx
            mad r1, r0, c1.x, t0
            mad r2, r0, c1.y, t0
            mad r3, r0, c1.z, t0
            mad r4, r0, c1.w, t0
            texld r1, r1, s0
            texld r2, r2, s0
            texld r3, r3, s0
            texld r4, r4, s0
            mul r1, r1, c2.x
            mad r1, r2, c2.y, r1
            mad r1, r3, c2.z, r1
            mad r1, r4, c2.w, r1
            mul r1, r1, c0.w
            mov oC0, r1
        };
    }
}
