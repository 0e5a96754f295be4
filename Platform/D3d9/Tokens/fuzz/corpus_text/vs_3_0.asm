vs_3_0
dcl_position v0
dcl_texcoord o0.xy
dcl_position o1
dcl_2d s0
setp_gt p0.x, v0.x, c0.x
(p0.x) add r0, v0, c[a0.x + 2]
(!p0.y) mov_sat r1, -r0_abs
if_lt r0.x, c1.x
rep i0
breakp !p0.x
break_ge r0.y, c2.y
endrep
endif
loop aL, i1
mov o[aL + 1], r0
endloop
texldl r2, r0, s0
sincos r3.xy, r0.w
nrm r4.xyz, r0_abs
mov o1, r2
