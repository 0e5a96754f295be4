// The depth of field over a depth packed in four 8-bit channels.
#include "PostProcRoles.fxh"

float4 TexelSize < string token = ROLE_TEXEL_SIZE; >;
float4 DepthOfField < string token = ROLE_DEPTH_OF_FIELD; >;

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
    pass P0 < string vsC0 = "TexelSize"; string psC0 = "DepthOfField"; >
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
            def c1, 0.00389099121, 0.0000151991844, 0, 0.99609375
            dcl t0.xy
            dcl_2d s0
            dcl_2d s1
            dcl_2d s2
            texld r0, t0, s0
            texld r1, t0, s1
            texld r2, t0, s2
            dp4 r0.x, r0, c1
            add r3.x, r0.x, -c0.x
            abs r3.x, r3.x
            rcp r4.x, c0.y
            mul_sat r3.x, r3.x, r4.x
            lrp r0, r3.x, r2, r1
            mov oC0, r0
        };
    }
}
