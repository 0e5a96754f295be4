// Draws geometry in its vertex colour.

technique medium_base
{
    pass P0 < bool AutoGenVS = true; >
    {
        ZEnable = true;
        ZWriteEnable = true;
        CullMode = CCW;
        AlphaBlendEnable = false;
        PixelShader = asm {
            ps_2_0
            dcl v0
            mov oC0, v0
        };
    }
}
