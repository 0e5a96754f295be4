// Draws in the model colour; blends by its alpha, so it also serves translucent models.

float4 ModelColor : MODELCOLOR;

technique medium_base
{
    pass P0 < bool AutoGenVS = true; string psC0 = "ModelColor"; >
    {
        ZEnable = true;
        ZWriteEnable = true;
        CullMode = CCW;
        AlphaBlendEnable = true;
        SrcBlend = SrcAlpha;
        DestBlend = InvSrcAlpha;
        PixelShader = asm {
            ps_2_0
            mov oC0, c0
        };
    }
}
