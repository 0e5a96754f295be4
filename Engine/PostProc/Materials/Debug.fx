// Draws the source into a rectangle {x0, y0, w, h} of the destination.
#include "PostProcRoles.fxh"

float4 TexelSize < string token = ROLE_TEXEL_SIZE; >;
float4 Rectangle < string token = ROLE_RECTANGLE; >;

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
    pass P0 < string vsC0 = "TexelSize"; string vsC1 = "Rectangle"; >
    {
        ZEnable = false;
        ZWriteEnable = false;
        CullMode = None;
        Sampler[0] = (sampler0);
        AlphaBlendEnable = false;
        VertexShader = asm {
            vs_2_0
            dcl_position v0
            def c2, 2, -2, -1, 1
            def c3, 0, 1, 0.5, 0
            mad r0.xy, v0.xy, c1.zw, c1.xy
            mad oPos.xy, r0.xy, c2.xy, c2.zw
            mov oPos.zw, c3.xxxy
            mov r11, c3
            mad oT0.xy, c0.xy, r11.z, v0.xy
            mov oT0.zw, c3.x
        };
        PixelShader = asm {
            ps_2_0
            dcl t0.xy
            dcl_2d s0
            texld r0, t0, s0
            mov oC0, r0
        };
    }
}
