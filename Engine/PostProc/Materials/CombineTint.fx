// screen of the saturated, tinted source and 2 colour b, opaque.
#include "PostProcRoles.fxh"

float4 TexelSize < string token = ROLE_TEXEL_SIZE; >;
float4 CombineColor < string token = ROLE_COMBINE_COLOR; >;
float4 Saturation < string token = ROLE_SATURATION; >;
float4 Tint < string token = ROLE_TINT; >;
float4 InverseTint < string token = ROLE_INVERSE_TINT; >;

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
    pass P0 < string vsC0 = "TexelSize"; string psC0 = "CombineColor"; string psC1 = "Saturation"; string psC2 = "Tint"; string psC3 = "InverseTint"; >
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
            dp3 r2, r0, c8
            lrp r3, c1.w, r0, r2
            mul r4, r3, c2
            add r5, c7.x, -r3
            mad r5, -r5, c3, c7.x
            add r5, r5, -r4
            mul r6, r2, r2
            mad r4, r6, r5, r4
            lrp r5, c2.w, r4, r3
            add r6, c7.x, -r5
            mad r5, r1, r6, r5
            mov r5.w, c7.x
            mov oC0, r5
        };
    }
}
