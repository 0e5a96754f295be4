ps_3_0
dcl_texcoord v0.xy
dcl_color v1
dcl vFace
dcl vPos.xy
dcl_volume s2
dsx r0, v0
dsy_pp r1.xy, v0.yxyx
texldd r2, v0, s2, r0, r1
texldl r3, v0, s2
if_ne vFace, c0.x
loop aL, i0
add r4, r4, v[aL + 1]
endloop
endif
texkill v1.xyz
mov oC0, r4
