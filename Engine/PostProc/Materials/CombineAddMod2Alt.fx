// screen(c, 2 colour b).
#include "PostProcRoles.fxh"

float4 TexelSize < string token = ROLE_TEXEL_SIZE; >;
float4 CombineColor < string token = ROLE_COMBINE_COLOR; >;

texture Texture0 < string Name = "0"; >;
sampler2D sampler0 < string Texture = "Texture0"; > = sampler_state {
    Texture = <Texture0>;
    MinFilter = Linear;
    MagFilter = Linear;
    MipFilter = None;
    AddressU = Clamp;
    AddressV = Clamp;
};
texture Texture1 < string Name = "1"; >;
sampler2D sampler1 < string Texture = "Texture1"; > = sampler_state {
    Texture = <Texture1>;
    MinFilter = Linear;
    MagFilter = Linear;
    MipFilter = None;
    AddressU = Clamp;
    AddressV = Clamp;
};

// The first source is read half a texel in, the second a quarter of that.
technique medium_base
{
    pass P0 < string vsC0 = "TexelSize"; string psC0 = "CombineColor"; >
    {
        ZEnable = false;
        ZWriteEnable = false;
        CullMode = None;
        Sampler[0] = (sampler0);
        Sampler[1] = (sampler1);
        AlphaBlendEnable = false;
        VertexShader = asm {
            vs_2_0
            dcl_position v0
            def c1, 2, -2, -1, 1
            def c2, 0, 1, 0.5, 0.125
            mad oPos.xy, v0.xy, c1.xy, c1.zw
            mov oPos.zw, c2.xxxy
            mov r11, c2
            mad oT0.xy, c0.xy, r11.z, v0.xy
            mov oT0.zw, c2.x
            mov r11, c2
            mad oT1.xy, c0.xy, r11.w, v0.xy
            mov oT1.zw, c2.x
        };
        PixelShader = asm {
            ps_2_0
            def c7, 1, 2, 0, 0
            def c8, 0.2125, 0.7154, 0.0721, 0
            def c9, 1.0001, 0, 0, 0
            dcl t0.xy
            dcl t1.xy
            dcl_2d s0
            dcl_2d s1
            texld r0, t0, s0
            texld r1, t1, s1
            mul r1, r1, c0
            mul r1, r1, c7.y
            add r2, c7.x, -r0
            mad r0, r1, r2, r0
            mov oC0, r0
        };
    }
}
