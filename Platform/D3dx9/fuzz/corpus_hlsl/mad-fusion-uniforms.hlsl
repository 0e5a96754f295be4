float4 Fog, Color, K; float4 main(float2 uv : TEXCOORD0) : COLOR { return Fog + Color * K; }
