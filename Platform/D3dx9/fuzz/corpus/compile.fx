float4x4 WorldViewProj;
float4 Tint = {1, 0.5, 0.25, 1};
sampler2D S = sampler_state { MinFilter = Linear; };
struct VsOut { float4 pos : POSITION; float2 uv : TEXCOORD0; };
VsOut Vs(float4 p : POSITION, float2 uv : TEXCOORD0) { VsOut o; o.pos = mul(p, WorldViewProj); o.uv = uv; return o; }
float4 Ps(float2 uv : TEXCOORD0, uniform float k) : COLOR { return tex2D(S, uv) * Tint * k; }
technique T { pass P { VertexShader = compile vs_2_0 Vs(); PixelShader = compile ps_2_0 Ps(0.5); } }
technique T3 { pass P { VertexShader = compile vs_3_0 Vs(); PixelShader = compile ps_3_0 Ps(2); } }
