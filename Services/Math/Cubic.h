// The cubic a t^3 + b t^2 + c t + d, and the Catmull-Rom segment, in single precision:
// the animation curves and the scripts' catmull helper evaluate splines with these.
#pragma once

// The cubic a t^3 + b t^2 + c t + d.
struct CubicPoly {
    float a, b, c, d;
    // The Catmull-Rom segment from p1 (t = 0) to p2 (t = 1).
    void InitCatmullRom(float p0, float p1, float p2, float p3) {
        a = (-p0 + 3.0f * p1 - 3.0f * p2 + p3) / 2.0f;
        b = (2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3) / 2.0f;
        c = (p2 - p0) / 2.0f;
        d = p1;
    }
    float Evaluate(float t) const { return ((a * t + b) * t + c) * t + d; }
};

inline float CatmullRom(float p0, float p1, float p2, float p3, float t) {
    CubicPoly cubic;
    cubic.InitCatmullRom(p0, p1, p2, p3);
    return cubic.Evaluate(t);
}
