float4 Tint = {1, 1, 1, 1};
sampler sampler0 = sampler_state { MinFilter = Linear; MipFilter = Point; AddressU = Wrap; };
technique T0_base
{
    pass P0 < string psC0 = "Tint"; >
    {
        ZEnable = false;
        Sampler[0] = <sampler0>;
        VertexShader = asm {
            vs_1_1
            dcl_position v0
            dcl_texcoord0 v1
            mov oPos, v0
            mov oT0, v1
        };
        PixelShader = asm {
            ps_1_1
            tex t0
            mul r0, t0, c0
        };
    }
}
