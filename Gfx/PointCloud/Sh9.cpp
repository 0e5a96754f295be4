/*
 * Turns weighted directions into nine coefficients, combines such sets and evaluates them; all of
 * it is linear, so evaluating a sum matches summing the evaluations, up to rounding.
 */
#include "Gfx/PointCloud/Sh9.h"

void Sh9Project(Sh9* out, const Coord3f& d, float w) {
    out->c[0] = 0.282095f * w;
    out->c[1] = 0.488603f * w * d.y;
    out->c[2] = 0.488603f * w * d.z;
    out->c[3] = 0.488603f * w * d.x;
    out->c[4] = 1.092548f * w * d.x * d.y;
    out->c[5] = 1.092548f * w * d.y * d.z;
    out->c[6] = 0.315392f * w * (3.0f * d.z * d.z - 1.0f);
    out->c[7] = 1.092548f * w * d.x * d.z;
    out->c[8] = 0.546274f * w * (d.x * d.x - d.y * d.y);
}

float Sh9EvalIrradiance(const Sh9& sh, const Coord3f& d) {
    const float* c = sh.c;
    return 0.429043f * c[8] * (d.x * d.x - d.y * d.y) + 0.743125f * c[6] * d.z * d.z + 0.886227f * c[0] -
           0.247708f * c[6] + 0.858086f * (c[7] * d.x * d.z + c[4] * d.x * d.y + c[5] * d.y * d.z) +
           1.023328f * (c[3] * d.x + c[1] * d.y + c[2] * d.z);
}

// out may be a or b: each coefficient is read before it is overwritten.
void Sh9Add(Sh9* out, const Sh9& a, const Sh9& b) {
    for (unsigned i = 0; i < 9; ++i)
        out->c[i] = a.c[i] + b.c[i];
}

void Sh9Average(Sh9* out, const Sh9& a, const Sh9& b) {
    for (unsigned i = 0; i < 9; ++i)
        out->c[i] = (a.c[i] + b.c[i]) * 0.5f;
}
