// A material with parameters of every kind.
float Scalar = 0.5f;
float3 Color : DIFFUSE < string UIName = "Tint"; float UiMin = -1; > = {1, 0.5, 0.25};
float4x4 World : WORLD;
int Count = -3;
bool Flag = true;
string Name = "plain";
texture Plain;
texture2D Diffuse < string ResourceName = "wood.dds"; bool ForceReference = true; >;
textureCUBE Sky;
sampler Point;
sampler2D sampler0 < string Texture = "Diffuse"; > = sampler_state {
    Texture = <Diffuse>;
    MinFilter = Linear;
    AddressU = Clamp;
};
samplerCUBE SkySampler = sampler_state { Texture = (Sky); MagFilter = ANISOTROPIC; };
float Annotated <
    bool b = true; int i = 7; float f = 2.5; float2 v = float2(3, 4); float2x2 m = {1, 2, 3, 4};
    string s = "text"; string list[3] = { "first", "second", "third" };
> = 1;
float Values[2] = { 1, 2 };

struct VsOut { float4 pos : POSITION; };
VsOut MainVs(float4 pos : POSITION) { VsOut o; o.pos = pos; return o; }

technique T0_base < string Quality = "high"; >
{
    pass P0 < string psC0 = "Color"; >
    {
        SrcBlend = One;
        DestBlend = ONE;
        AlphaBlendEnable = true;
        Sampler[1] = (sampler0);
        AddressV[2] = D3DTADDRESS_MIRROR;
        ColorOp[0] = Modulate;
        VertexShader = asm {
            vs_2_0
            dcl_position v0
            dcl_normal v1
            dcl_texcoord3 v2
            mov oPos, v0
        };
        PixelShader = asm { ps_2_0
            mov oC0, c0 };
    }
    pass P1
    {
        ZFunc = Greater;
        ColorWriteEnable = Red | Green | 8;
        DepthBias = 1;
        StencilRef = <Count>;
    }
}
technique
{
    pass { CullMode = None; }
}
