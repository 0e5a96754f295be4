// Overlays the ramp colour of the depth on the source (depth, source, ramp).
#include "PostProcRoles.fxh"

float4 TexelSize < string token = ROLE_TEXEL_SIZE; >;
float4 Scale < string token = ROLE_SCALE; >;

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
texture Texture2 < string Name = "2"; >;
sampler2D sampler2 < string Texture = "Texture2"; > = sampler_state {
    Texture = <Texture2>;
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
        Sampler[1] = (sampler1);
        Sampler[2] = (sampler2);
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
            def c1, 1, 0.5, -2, 2
            dcl t0.xy
            dcl_2d s0
            dcl_2d s1
            dcl_2d s2
            texld r0, t0, s0
            texld r1, t0, s1
            mov r2.xy, r0.x
            texld r2, r2, s2
            mul r3, r1, r2
            mul r3, r3, c1.w
            add r4, c1.x, -r1
            add r5, c1.x, -r2
            mul r4, r4, r5
            mad r4, r4, c1.z, c1.x
            add r5, r1, -c1.y
            cmp r3, r5, r4, r3
            lrp r4, c0, r3, r1
            mov r4.w, c1.x
            mov oC0, r4
        };
    }
}
