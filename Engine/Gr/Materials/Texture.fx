// Draws its one texture, opaque.

texture Texture0 < string Name = "0"; >;
sampler2D sampler0 < string Texture = "Texture0"; > = sampler_state {
    Texture = <Texture0>;
    MinFilter = Linear;
    MagFilter = Linear;
    MipFilter = None;
    AddressU = Clamp;
    AddressV = Clamp;
};

technique medium_base
{
    pass P0 < bool AutoGenVS = true; >
    {
        ZEnable = true;
        ZWriteEnable = true;
        CullMode = CCW;
        Sampler[0] = (sampler0);
        AlphaBlendEnable = false;
        PixelShader = asm {
            ps_2_0
            dcl t0.xy
            dcl_2d s0
            texld r0, t0, s0
            mov oC0, r0
        };
    }
}
