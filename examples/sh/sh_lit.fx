// Lit by a spherical-harmonic environment: the seven constants sh.Sh.apply sets (under the
// names shar, shag, shab, shbr, shbg, shbb and shc) give the exit radiance of a white,
// diffuse surface for the vertex normal, drawn as the vertex colour.

float4x4 Wvp : WORLDVIEWPROJECTION;
float4 ShAr < string token = "shar"; >;
float4 ShAg < string token = "shag"; >;
float4 ShAb < string token = "shab"; >;
float4 ShBr < string token = "shbr"; >;
float4 ShBg < string token = "shbg"; >;
float4 ShBb < string token = "shbb"; >;
float4 ShC < string token = "shc"; >;

struct VsOut { float4 pos : POSITION; float4 color : COLOR0; };

VsOut Vs(float4 pos : POSITION, float3 normal : NORMAL) {
    VsOut o;
    o.pos = mul(pos, Wvp);
    float3 n = normalize(normal);
    float4 n1 = float4(n, 1);
    float4 q = n.xyzz * n.yzzx;
    float c = n.x * n.x - n.y * n.y;
    o.color.r = dot(ShAr, n1) + dot(ShBr, q) + ShC.r * c;
    o.color.g = dot(ShAg, n1) + dot(ShBg, q) + ShC.g * c;
    o.color.b = dot(ShAb, n1) + dot(ShBb, q) + ShC.b * c;
    o.color.a = 1;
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
