// Variance-shadow lighting of the depth (depth, shadow map).
#include "PostProcRoles.fxh"

float4 TexelSize < string token = ROLE_TEXEL_SIZE; >;
float4 ShadowRow0 < string token = ROLE_SHADOW_ROW_0; >;
float4 ShadowRow1 < string token = ROLE_SHADOW_ROW_1; >;
float4 ShadowRow2 < string token = ROLE_SHADOW_ROW_2; >;
float4 ShadowRow3 < string token = ROLE_SHADOW_ROW_3; >;
float4 MatrixRow2 < string token = ROLE_MATRIX_ROW_2; >;
float4 MatrixRow3 < string token = ROLE_MATRIX_ROW_3; >;
float4 ShadowFade < string token = ROLE_SHADOW_FADE; >;

texture Texture0 < string Name = "0"; >;
sampler2D sampler0 < string Texture = "Texture0"; > = sampler_state {
    Texture = <Texture0>;
    MinFilter = Point;
    MagFilter = Point;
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

// The vertex stage also hands the pixel stage its clip-space (X, Y) in oT0.w and oT0.z
// (read back as .wzyx).
technique medium_base
{
    pass P0 < string vsC0 = "TexelSize"; string psC0 = "ShadowRow0"; string psC1 = "ShadowRow1"; string psC2 = "ShadowRow2"; string psC3 = "ShadowRow3"; string psC4 = "MatrixRow2"; string psC5 = "MatrixRow3"; string psC6 = "ShadowFade"; >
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
            def c2, 0, 1, 0.5, 0
            mad r0.xy, v0.xy, c1.xy, c1.zw
            mov oPos.xy, r0.xy
            mov oPos.zw, c2.xxxy
            mov r11, c2
            mad oT0.xy, c0.xy, r11.z, v0.xy
            mov oT0.z, r0.y
            mov oT0.w, r0.x
        };
        PixelShader = asm {
            ps_2_0
            def c8, 0.5, -0.5, 0.0625, 1
            def c9, 0.000005, 0, 0, 0
            dcl t0
            dcl_2d s0
            dcl_2d s1
            texld r0, t0, s0
            mul r1.xy, t0.wzyx, r0.x
            mov r1.z, r0.x
            mov r1.w, c8.w
            dp4 r2.x, r1, c0
            dp4 r2.y, r1, c1
            dp4 r2.z, r1, c2
            dp4 r2.w, r1, c3
            rcp r3.x, r2.w
            mul r2.xyz, r2, r3.x
            mul r4.xy, r2, c8
            add r4.xy, r4, c8.x
            texld r5, r4, s1
            mad r6.x, r5.z, c8.z, r5.x
            mad r6.y, r5.w, c8.z, r5.y
            add r7.x, r2.z, -r6.x
            cmp r7.x, r7.x, c9.y, c8.w
            mul r7.y, r6.x, r6.x
            add r7.y, r6.y, -r7.y
            max r7.y, r7.y, c9.y
            add_sat r7.y, r7.y, c9.x
            add r7.z, r6.x, -r2.z
            mul r7.z, r7.z, r7.z
            add r7.z, r7.z, r7.y
            rcp r7.z, r7.z
            mul r7.z, r7.y, r7.z
            max r7.x, r7.x, r7.z
            dp4 r8.x, r1, c4
            dp4 r8.y, r1, c5
            rcp r8.y, r8.y
            mul r8.x, r8.x, r8.y
            mad r8.x, r8.x, c6.z, -c6.x
            add r8.y, c6.y, -c6.x
            rcp r8.y, r8.y
            mul_sat r8.x, r8.x, r8.y
            add r8.y, c8.w, -r7.x
            mad r0, r8.x, r8.y, r7.x
            mov oC0, r0
        };
    }
}
