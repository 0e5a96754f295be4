// Critically damped smoothers: a shown value follows a target with a velocity, the
// motion settling in about the smoothing time without overshoot. Each update advances
// by dt with the cubic approximation of exp(-x):
//   omega = 2 / smoothTime, x = omega dt, e = 1 / (((x / 6 + 1/2) x + 1) x + 1),
//   d = value - target, temp = (velocity + omega d) dt,
//   value = target + (d + temp) e, velocity = (velocity - omega temp) e.
// The vector forms apply it per component with one shared omega and e. A smoothing time
// of 0 or below (the formula would divide by it) puts the value on the target at once
// and stops it.
#pragma once

#include <cstddef>

#include "Core/Basics/Coord.h"

// Four 32-bit floats in this order.
struct SmoothFloat {
    float smoothTime = 1.0f;  // seconds
    float value = 0.0f;       // the current, shown value
    float target = 0.0f;
    float velocity = 0.0f;

    void Update(float dt);
};

struct SmoothCoord3f {
    float smoothTime = 1.0f;
    Coord3f value = {0, 0, 0};
    Coord3f target = {0, 0, 0};
    Coord3f velocity = {0, 0, 0};

    void Update(float dt);
};

struct SmoothCoord2f {
    float smoothTime = 1.0f;
    Coord2f value = {0, 0};
    Coord2f target = {0, 0};
    Coord2f velocity = {0, 0};

    void Update(float dt);
};

struct SmoothCoord4f {
    float smoothTime = 1.0f;
    Coord4f value = {0, 0, 0, 0};
    Coord4f target = {0, 0, 0, 0};
    Coord4f velocity = {0, 0, 0, 0};

    void Update(float dt);
};

static_assert(sizeof(SmoothFloat) == 16 && offsetof(SmoothFloat, value) == 4 &&
              offsetof(SmoothFloat, target) == 8 && offsetof(SmoothFloat, velocity) == 12);
static_assert(sizeof(SmoothCoord3f) == 40 && offsetof(SmoothCoord3f, value) == 4 &&
              offsetof(SmoothCoord3f, target) == 16 && offsetof(SmoothCoord3f, velocity) == 28);
