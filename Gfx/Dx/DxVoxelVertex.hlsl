// Voxel-mesh vertices: two D3DCOLOR elements whose bytes arrive as x (third byte),
// y (second) and z (first), each divided by 255.
//   position [0, 1] -> [0, 32] per axis
//   normal   [0, 1] -> [-1, 1], normalised
// c0-c3: WorldViewProjection (screen), c4-c6: World (world position), c7: CameraPosition.
float4x4 WorldViewProjection : register(c0);
float4x3 World : register(c4);
float3 CameraPosition : register(c7);

struct VoxelVertexOut {
    float4 position : POSITION;
    float3 normal : TEXCOORD0;
    float3 view : TEXCOORD1;
    float one : TEXCOORD2;
};

VoxelVertexOut main(float4 position : POSITION, float4 normal : NORMAL) {
    VoxelVertexOut o;
    float4 p = float4(position.xyz * 32, 1);
    o.position = mul(p, WorldViewProjection);
    float3 world = mul(p, World);
    o.normal = normalize(normal.xyz * 2 - 1);
    o.view = normalize(CameraPosition - world);
    o.one = 1;
    return o;
}
