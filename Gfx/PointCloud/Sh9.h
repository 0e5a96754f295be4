// Sh9: a distribution over directions as nine real spherical-harmonic coefficients of
// bands 0 to 2, used by the point-based lighting structures to summarise a cluster of
// disks by their normals (weighted by area or by a colour channel). The basis functions
// in coefficient order, before their constant factors:
//   c0 1   c1 y   c2 z   c3 x   c4 x*y   c5 y*z   c6 3z^2 - 1   c7 x*z   c8 x^2 - y^2
#pragma once

#include "Core/Basics/Coord.h"

struct Sh9 {
    float c[9];
};

// *out = the distribution of weight w in the unit direction d.
void Sh9Project(Sh9* out, const Coord3f& d, float w);
// The cosine-convolved response of the distribution in direction d: for one projected
// from n with weight w, approximately w * max(0, n . d).
float Sh9EvalIrradiance(const Sh9& sh, const Coord3f& d);
// *out = a + b, coefficient by coefficient.
void Sh9Add(Sh9* out, const Sh9& a, const Sh9& b);
// *out = (a + b) * 0.5, coefficient by coefficient.
void Sh9Average(Sh9* out, const Sh9& a, const Sh9& b);
