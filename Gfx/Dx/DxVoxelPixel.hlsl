// Voxel-mesh shading from an RGBE cube map in s0: the normal turned from z-up to y-up
// (x, -z, y), the view vector mirrored about it to look the cube up, the texel decoded
// as rgb * 2^(255 a - 128), weighted by (1 - n.v)^2, lifted by the vertex shader's 1 and
// mapped by c / (c + 1); alpha 0.
samplerCUBE sampler0 : register(s0);

float4 main(float3 normal : TEXCOORD0, float3 view : TEXCOORD1, float one : TEXCOORD2) : COLOR {
    float3 n = float3(normal.x, -normal.z, normal.y);
    float d = dot(n, view);
    float3 mirrored = 2 * d * n - view;
    float4 texel = texCUBE(sampler0, mirrored);
    float3 c = texel.rgb * exp2(255 * texel.a - 128);
    float f = 1 - d;
    c = c * (f * f) + one;
    return float4(c / (c + 1), 0);
}
