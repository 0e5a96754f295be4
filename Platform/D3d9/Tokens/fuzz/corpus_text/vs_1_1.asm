vs_1_1
dcl_position v0
dcl_normal v3
def c5, 1, 0, -0.5, 2.75
mov a0.x, v3.x
mov r0, c[a0.x + 65]
dp4 oPos.x, v0, c0
mul r1.xyz, -v3, c4.w
expp r2, r0.w
frc r3.xy, r0
mov oD0, r1.xyxy
mov oT7.zw, r1.wzyx
m4x4 oPos, v0, c8
