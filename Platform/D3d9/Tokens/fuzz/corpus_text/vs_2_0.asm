vs_2_0
def c5, 1, 0, 0.333333343, -1e-05
defi i0, 4, 0, 1, 0
defb b0, true
dcl_position v0
dcl_texcoord1 v9
dcl_blendindices v1
mova a0.xy, v1
mov r0, c[a0.y + 66]
mad r1, r0, c5.x, -r0
if !b0
lrp r2, r0.x, v0, r1
else
rcp r2.x, r0.w
endif
loop aL, i0
add r1, r1, c[aL + 3]
endloop
rep i0
rsq r3.w, -r1.z
endrep
sincos r4.xy, r0.x, c6, c7
call l0
callnz l1, b1
ret
label l0
sge r5, r0.yzwx, c[a0.x]
ret
label l1
ret
