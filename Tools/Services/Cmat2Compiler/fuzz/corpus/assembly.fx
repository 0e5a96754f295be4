#include "common.fxh"
float4 Gloss < string token = "gloss"; string UiName = "Gloss"; >;
texture2D Diffuse < string Name = "0 diffuse"; >;
sampler2D sampler0 < string Texture = "Diffuse"; > = sampler_state { Texture = <Diffuse>; MagFilter = Linear; };
technique h_base {
    pass P < string psC0 = "Gloss"; string psC1 = "Included"; bool AutoGenVS = true; string TexGen[1] = { "texCoord0" }; > {
        Sampler[0] = (sampler0);
        SrcBlend = One; DestBlend = One; CullMode = None;
        PixelShader = asm { ps_2_0
            def c5, -1, 0.5, 0, 1
            dcl t0
            dcl_2d s0
            dcl_2d s1
            texld r0, t0, s0
            texld r1, t0, s1
            mad r0, r0, c0, c1
            add r0, r0, r1
            add r0, r0, c5
            mov oC0, r0 };
    }
}
technique l_base {
    pass P < bool AutoGenVS = true; > { PixelShader = asm { ps_1_1
        tex t0
        mov r0, t0 }; }
}
