ps_1_4
def c0, 1, 2, 3, 4
texcrd r0.xyz, t0
texld r1, t1_dz.xyz
bem r2.xy, r0, r1
phase
texld r3, r0
texdepth r5
add_x4 r0, r1_x2, -c0
