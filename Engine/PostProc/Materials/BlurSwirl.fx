// Four-tap blur around the centre.
#include "PostProcRoles.fxh"

float4 Blur < string token = ROLE_BLUR; >;

texture Texture0 < string Name = "0"; >;
sampler2D sampler0 < string Texture = "Texture0"; > = sampler_state {
    Texture = <Texture0>;
    MinFilter = Linear;
    MagFilter = Linear;
    MipFilter = None;
    AddressU = Clamp;
    AddressV = Clamp;
};

// The vertex stage places the four taps u + k a t d in oT0 to oT3 (d is linear over the
// quad, or interpolated like the taps themselves), so the pixel stage reads them without
// dependent reads; it weighs them and scales by 1 + b (the blur constant's w).
technique medium_base
{
    pass P0 < string vsC0 = "Blur"; string psC0 = "Blur"; >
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
            def c3, -2.24766, -0.444672, 1.33924, 3
            mad oPos.xy, v0.xy, c1.xy, c1.zw
            mov oPos.zw, c2.xxxy
            mov r11, c2
            mad r5.xy, c0.xy, r11.z, v0.xy
            mul r0.xy, c0.xy, c0.z
            mad r1.xy, v0.xy, c1.x, c1.z
            mov r1.z, c2.x
            dp3 r2.x, r1, r1
            rsq r2.x, r2.x
            mul r1.xy, r1.xy, r2.x
            mul r6.x, r0.x, r1.y
            mul r6.y, r0.y, -r1.x
            mad oT0.xy, r6.xy, c3.x, r5.xy
            mov oT0.zw, c2.x
            mad oT1.xy, r6.xy, c3.y, r5.xy
            mov oT1.zw, c2.x
            mad oT2.xy, r6.xy, c3.z, r5.xy
            mov oT2.zw, c2.x
            mad oT3.xy, r6.xy, c3.w, r5.xy
            mov oT3.zw, c2.x
        };
        PixelShader = asm {
            ps_2_0
            def c2, 0.147914, 0.487427, 0.328026, 0.0366328
            dcl t0.xy
            dcl t1.xy
            dcl t2.xy
            dcl t3.xy
            dcl_2d s0
            texld r0, t0, s0
            texld r1, t1, s0
            texld r2, t2, s0
            texld r3, t3, s0
            mul r0, r0, c2.x
            mad r0, r1, c2.y, r0
            mad r0, r2, c2.z, r0
            mad r0, r3, c2.w, r0
            mul r0, r0, c0.w
            mov oC0, r0
        };
    }
}
