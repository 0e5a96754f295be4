// View depth (P . m2) / (P . m3) / p of the depth sample.
#include "PostProcRoles.fxh"

float4 TexelSize < string token = ROLE_TEXEL_SIZE; >;
float4 MatrixRow2 < string token = ROLE_MATRIX_ROW_2; >;
float4 MatrixRow3 < string token = ROLE_MATRIX_ROW_3; >;

texture Texture0 < string Name = "0"; >;
sampler2D sampler0 < string Texture = "Texture0"; > = sampler_state {
    Texture = <Texture0>;
    MinFilter = Point;
    MagFilter = Point;
    MipFilter = None;
    AddressU = Clamp;
    AddressV = Clamp;
};

// The vertex stage also hands the pixel stage its clip-space (X, Y) in oT0.w and oT0.z
// (read back as .wzyx).
technique medium_base
{
    pass P0 < string vsC0 = "TexelSize"; string psC0 = "TexelSize"; string psC1 = "MatrixRow2"; string psC2 = "MatrixRow3"; >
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
            def c3, 0.00389099121, 0.0000151991844, 0, 0.99609375
            def c4, 1, 0, 0, 0
            dcl t0
            dcl_2d s0
            texld r0, t0, s0
            mul r1.xy, t0.wzyx, r0.x
            mov r1.z, r0.x
            mov r1.w, c4.x
            dp4 r2.x, r1, c1
            dp4 r2.y, r1, c2
            rcp r2.y, r2.y
            mul r2.x, r2.x, r2.y
            mul r2, r2.x, c0.z
            mov oC0, r2
        };
    }
}
