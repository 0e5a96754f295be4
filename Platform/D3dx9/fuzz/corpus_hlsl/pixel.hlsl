float4 a; float4 b; sampler2D s : register(s3);
float4 main(float2 uv : TEXCOORD0) : COLOR { float4 r = 0; for (int i = 0; i < 3; i++) r += tex2D(s, uv * i); if (a.x > b.y) r *= 2; return lerp(r, a, saturate(b.z)); }
