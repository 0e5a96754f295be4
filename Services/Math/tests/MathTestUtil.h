// Comparisons and the assertion check shared by the math tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>

#include "Core/Standalone/TestMain/TestReport.h"
#include "Core/Basics/Coord.h"
#include "Core/Platform/Linux/Standalone/Error.h"

// Exact equality through the types' own inequality operators.
inline void ExpectEq(const Coord3f& a, const Coord3f& b) {
    EXPECT_FALSE(a != b) << "(" << a.x << ", " << a.y << ", " << a.z << ") vs (" << b.x << ", " << b.y << ", "
                         << b.z << ")";
}

inline void ExpectEq(const Coord4f& a, const Coord4f& b) {
    EXPECT_FALSE(a != b) << "(" << a.x << ", " << a.y << ", " << a.z << ", " << a.w << ") vs (" << b.x << ", "
                         << b.y << ", " << b.z << ", " << b.w << ")";
}

inline void ExpectNear(const Coord3f& a, const Coord3f& b, float tolerance = 1e-6f) {
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}
