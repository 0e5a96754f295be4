// Contrast: c + v c (1 - c)(c - 0.5), opaque.
#include "PostProcRoles.fxh"

float4 TexelSize < string token = ROLE_TEXEL_SIZE; >;
float4 Scale < string token = ROLE_SCALE; >;

texture Texture0 < string Name = "0"; >;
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
    pass P0 < string vsC0 = "TexelSize"; string psC0 = "Scale"; >
    {
        ZEnable = false;
        ZWriteEnable = false;
        CullMode = None;
        Sampler[0] = (sampler0);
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
            mov oT0.zw, c2.x
        };
        PixelShader = asm {
            ps_2_0
            def c1, 1, 0.5, 0, 0
            dcl t0.xy
            dcl_2d s0
            texld r0, t0, s0
            add r1, c1.x, -r0
            mul r1, r1, r0
            add r2, r0, -c1.y
            mul r1, r1, r2
            mul r1, r1, c0
            add r0.xyz, r0, r1
            mov r0.w, c1.x
            mov oC0, r0
        };
    }
}
