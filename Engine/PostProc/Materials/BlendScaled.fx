// Blends the source zoomed about the centre by the alpha a.
#include "PostProcRoles.fxh"

float4 Blend < string token = ROLE_BLEND; >;
float4 TexelSize < string token = ROLE_TEXEL_SIZE; >;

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
    pass P0 < string vsC0 = "Blend"; string vsC1 = "TexelSize"; string psC0 = "Blend"; >
    {
        ZEnable = false;
        ZWriteEnable = false;
        CullMode = None;
        Sampler[0] = (sampler0);
        AlphaBlendEnable = true;
        SrcBlend = SrcAlpha;
        DestBlend = InvSrcAlpha;
        VertexShader = asm {
            vs_2_0
            dcl_position v0
            def c2, 2, -2, -1, 1
            def c3, 0, 1, 0.5, 0
            mad oPos.xy, v0.xy, c2.xy, c2.zw
            mov oPos.zw, c3.xxxy
            mov r11, c3
            mad r0.xy, c1.xy, r11.z, v0.xy
            mad oT0.xy, r0.xy, c0.y, c0.x
            mov oT0.zw, c3.x
        };
        PixelShader = asm {
            ps_2_0
            dcl t0.xy
            dcl_2d s0
            texld r0, t0, s0
            mov r0.w, c0.w
            mov oC0, r0
        };
    }
}
