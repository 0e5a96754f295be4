// Particle quads: each corner of a particle field's quad moves from the particle's position
// by its corner (texture set 0) times its size (texture set 1), in screen units, so every
// quad faces the camera and keeps its size at any distance.

float4x4 Wvp : WORLDVIEWPROJECTION;

struct VsOut { float4 pos : POSITION; float4 color : COLOR0; };

VsOut Vs(float4 pos : POSITION, float4 color : COLOR0, float2 corner : TEXCOORD0, float2 size : TEXCOORD1) {
    VsOut o;
    o.pos = mul(pos, Wvp);
    o.pos.xy += (corner * 2 - 1) * size * o.pos.w;
    o.color = color;
    return o;
}

float4 Ps(float4 color : COLOR0) : COLOR { return color; }

technique h_base {
    pass P {
        ZEnable = true;
        ZWriteEnable = true;
        CullMode = None;
        AlphaBlendEnable = false;
        VertexShader = compile vs_2_0 Vs();
        PixelShader = compile ps_2_0 Ps();
    }
}
