float4x4 Wvp : WORLDVIEWPROJECTION;
float4 Ambient : AMBIENT;
float4 Tint < string token = "tint"; string UiName = "Tint"; >;
texture2D Diffuse < string Name = "0 diffuse"; >;
sampler2D DiffuseSampler < string Texture = "Diffuse"; > = sampler_state { Texture = <Diffuse>; };
struct VsOut { float4 pos : POSITION; float2 uv : TEXCOORD0; };
VsOut Vs(float4 pos : POSITION, float3 n : NORMAL, float2 uv : TEXCOORD1) {
    VsOut o; o.pos = mul(pos, Wvp); o.uv = uv + n.xy; return o;
}
float4 Ps(float2 uv : TEXCOORD0) : COLOR { return tex2D(DiffuseSampler, uv) * Tint + Ambient; }
technique m_base { pass A { VertexShader = compile vs_2_0 Vs(); PixelShader = compile ps_2_0 Ps(); }
                   pass B { ZFunc = Equal; VertexShader = compile vs_2_0 Vs(); PixelShader = compile ps_2_0 Ps(); } }
technique m_depthShadow { pass A { ZWriteEnable = false; VertexShader = compile vs_2_0 Vs(); PixelShader = compile ps_2_0 Ps(); } }
