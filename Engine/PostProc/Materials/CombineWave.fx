// The tint combine on the 40 x 40 grid whose vertices wave.
#include "PostProcRoles.fxh"

float4 Wave < string token = ROLE_WAVE; >;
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

// The grid vertex (x, y) moves by e (dx, dy) in model units; its texture coordinates
// come from where it was. The angles are reduced to -pi..pi for sincos.
technique medium_base
{
    pass P0 < string vsC0 = "Wave"; string vsC1 = "TexelSize"; string psC0 = "CombineColor"; string psC1 = "Saturation"; string psC2 = "Tint"; string psC3 = "InverseTint"; >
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
            def c2, 2, -2, -1, 1
            def c3, 0, 1, 0.5, 0.125
            def c4, 0.159154943, 0.5, 6.28318531, -3.14159265
            def c5, 10, 0.001, 0, 0
            def c6, -1.5500992e-006, -2.1701389e-005, 0.0026041667, 0.00026041668
            def c7, -0.020833334, -0.125, 1, 0.5
            mov r11, c3
            mad oT0.xy, c1.xy, r11.z, v0.xy
            mov oT0.zw, c3.x
            mov r11, c3
            mad oT1.xy, c1.xy, r11.w, v0.xy
            mov oT1.zw, c3.x
            mov r11, c0
            mad r0.xy, v0.yx, c2.x, r11.wz
            add r0.xy, r0.xy, c2.z
            mov r11, c4
            mad r0.xy, c0.y, r11.x, r0.xy
            add r0.xy, r0.xy, c4.y
            frc r0.xy, r0.xy
            mad r0.xy, r0.xy, c4.z, c4.w
            sincos r1.y, r0.x, c6, c7
            mov r3.x, r1.y
            sincos r1.y, r0.y, c6, c7
            mov r3.y, r1.y
            mul r3.xy, r3.xy, c0.x
            add r4.xy, c2.w, -v0.xy
            min r4.xy, r4.xy, v0.xy
            mul r4.xy, r4.xy, c5.x
            min r4.xy, r4.xy, c2.w
            mul r4.x, r4.x, r4.y
            sge r4.y, r4.x, c5.y
            mul r4.x, r4.x, r4.y
            mad r5.xy, r3.xy, r4.x, v0.xy
            mad oPos.xy, r5.xy, c2.xy, c2.zw
            mov oPos.zw, c3.xxxy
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
