ps_1_1
def c0, 0.5, 0.5, 0.5, 1
tex t0
texcoord t1
texkill t2
mul r0, t0, v0
+add_sat r0.w, t1_bias.z, c0.w
mad_x2 r1, 1-t0, v1_bx2, -c0
dp3_sat r1.xyz, t0_bx2, -v0_bx2
cnd r0, r0.w, r1, t0
mul_d2 r0.xyz, r0, -v1_bias
