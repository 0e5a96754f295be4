// The first demo's material: each face shaded by how much it turns toward a fixed light,
// in the colour the script sets under the name "tint".
float4x4 Wvp : WORLDVIEWPROJECTION;
float4 Tint < string token = "tint"; >;

struct VsOut { float4 pos : POSITION; float4 color : COLOR0; };

VsOut Vs(float4 pos : POSITION, float3 normal : NORMAL) {
    VsOut o;
    o.pos = mul(pos, Wvp);
    float light = 0.25 + 0.75 * saturate(dot(normalize(normal), normalize(float3(0.4, 0.8, -0.5))));
    o.color = float4(Tint.rgb * light, 1);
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
