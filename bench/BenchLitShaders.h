// A transformed vertex lit by one light, and a texture times the vertex colour times a
// tint, written by hand in assembly: the shaders the shader-front-end benchmarks build.
#pragma once

inline constexpr char BENCH_LIT_VERTEX_ASM[] = R"(vs_2_0
def c95, 0, 1, 0.5, 0
dcl_position v0
dcl_normal v1
dcl_texcoord v2
dp4 oPos.x, v0, c0
dp4 oPos.y, v0, c1
dp4 oPos.z, v0, c2
dp4 oPos.w, v0, c3
dp3 r0.x, v1, c4
dp3 r0.y, v1, c5
dp3 r0.z, v1, c6
dp3 r0.w, r0, r0
rsq r0.w, r0.w
mul r0.xyz, r0, r0.w
dp3 r1.x, r0, -c7
max r1.x, r1.x, c95.x
mov r2, c9
mad oD0, c8, r1.x, r2
mov oT0.xy, v2
)";

inline constexpr char BENCH_TINT_PIXEL_ASM[] = R"(ps_2_0
dcl t0.xy
dcl v0
dcl_2d s0
texld r0, t0, s0
mul r0, r0, v0
mul r0, r0, c0
mov oC0, r0
)";
