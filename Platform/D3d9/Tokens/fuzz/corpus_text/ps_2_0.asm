ps_2_0
dcl t0.xy
dcl_centroid t1
dcl v0
dcl_2d s0
dcl_cube s1
texld r0, t0, s0
texldp_pp r1, t1, s1
texldb r2, t0, s0
texkill r0
dp2add r3.x, r0, c0, c1.x
cmp r4, -r0, c2, r1
mov oC0, r4
mov oDepth, r0.x
