vs_2_0 dcl_position v0 dcl_blendindices v1 mova a0.x, v1.x mov oPos, c[a0.x + 3] // one line
