float4 a; sampler2D s;
void Scale(inout float4 x, float k) { x = x * k; }
float4 main(float2 uv : TEXCOORD0, float4 vpos : VPOS) : COLOR { float4 c = tex2Dlod(s, float4(uv, 0, 1)); Scale(c, 0.5); clip(c.w - 0.1); float sn, cs; sincos(a.x, sn, cs); return c + ddx(uv).x + pow(abs(a), 2) + fmod(a, 3) + sn * cs + vpos.x; }
