// The scene's material: the vertex colour lit by the generated vertex shader (the ambient
// colour plus each directional light's diffuse term) times one texture, sampled at the
// nearest texel without mip maps.

texture Texture0 < string Name = "0"; >;
sampler2D sampler0 < string Texture = "Texture0"; > = sampler_state {
    Texture = <Texture0>;
    MinFilter = Point;
    MagFilter = Point;
    MipFilter = None;
    AddressU = Clamp;
    AddressV = Clamp;
};

technique medium_base
{
    pass P0 < bool AutoGenVS = true; string TexGen[2] = { "texCoord0", "allLighting_color" }; >
    {
        ZEnable = true;
        ZWriteEnable = true;
        CullMode = None;
        Sampler[0] = (sampler0);
        AlphaBlendEnable = false;
        PixelShader = asm {
            ps_2_0
            dcl v0
            dcl t0.xy
            dcl_2d s0
            texld r0, t0, s0
            mul r0, r0, v0
            mov oC0, r0
        };
    }
}
