// Average of four taps times its luminance, less the threshold.
#include "PostProcRoles.fxh"

float4 TexelSize < string token = ROLE_TEXEL_SIZE; >;
float4 Threshold < string token = ROLE_THRESHOLD; >;

texture Texture0 < string Name = "0"; >;
sampler2D sampler0 < string Texture = "Texture0"; > = sampler_state {
    Texture = <Texture0>;
    MinFilter = Linear;
    MagFilter = Linear;
    MipFilter = None;
    AddressU = Clamp;
    AddressV = Clamp;
};

// The vertex stage hands the pixel stage x + t.x, y + t.y, y + 3 t.y and x + 3 t.x in
// oT0; the four taps are combinations of these.
technique medium_base
{
    pass P0 < string vsC0 = "TexelSize"; string psC0 = "Threshold"; >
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
            def c2, 0, 1, 3, 0
            mad oPos.xy, v0.xy, c1.xy, c1.zw
            mov oPos.zw, c2.xxxy
            add oT0.xy, v0.xy, c0.xy
            mov r11, c2
            mad r0.xy, c0.xy, r11.z, v0.xy
            mov oT0.z, r0.y
            mov oT0.w, r0.x
        };
        PixelShader = asm {
            ps_2_0
            def c1, 0.25, 1, 0, 0
            def c2, 0.2125, 0.7154, 0.0721, 0
            dcl t0
            dcl_2d s0
            texld r0, t0, s0
            mov r1, t0.wzyx
            texld r1, r1, s0
            mov r2.x, t0.w
            mov r2.y, t0.y
            texld r2, r2, s0
            mov r3.x, t0.x
            mov r3.y, t0.z
            texld r3, r3, s0
            add r0, r0, r1
            add r0, r0, r2
            add r0, r0, r3
            mul r0, r0, c1.x
            dp3 r1, r0, c2
            mad r0, r0, r1, -c0
            mov oC0, r0
        };
    }
}
