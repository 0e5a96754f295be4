/*
 * Moves smoothed values toward their targets: the four Update methods hand their members as float
 * arrays to one shared routine, which works out the damping factor once and applies it to each
 * component.
 */
#include "Services/Math/Smooth.h"

namespace {

// Advances count components (value, target and velocity arrays) with one shared factor.
void SmoothComponents(float smoothTime, float dt, u32 count, float* value, const float* target, float* velocity) {
    // The negated comparison also sends a NaN smoothTime here.
    if (!(smoothTime > 0.0f)) {
        for (u32 i = 0; i < count; ++i) {
            value[i] = target[i];
            velocity[i] = 0.0f;
        }
        return;
    }
    float omega = 2.0f / smoothTime;
    float x = omega * dt;
    // For smoothTime 1 and dt 0.5, x is 1 and e is 1 / 2.6667 = 0.375, against exp(-1) = 0.368.
    float e = 1.0f / (((x * 0.16666667f + 0.5f) * x + 1.0f) * x + 1.0f);
    for (u32 i = 0; i < count; ++i) {
        float d = value[i] - target[i];
        float temp = (velocity[i] + omega * d) * dt;
        value[i] = target[i] + (d + temp) * e;
        velocity[i] = (velocity[i] - omega * temp) * e;
    }
}

}  // namespace

void SmoothFloat::Update(float dt) { SmoothComponents(smoothTime, dt, 1, &value, &target, &velocity); }
void SmoothCoord2f::Update(float dt) { SmoothComponents(smoothTime, dt, 2, &value.x, &target.x, &velocity.x); }
void SmoothCoord3f::Update(float dt) { SmoothComponents(smoothTime, dt, 3, &value.x, &target.x, &velocity.x); }
void SmoothCoord4f::Update(float dt) { SmoothComponents(smoothTime, dt, 4, &value.x, &target.x, &velocity.x); }
