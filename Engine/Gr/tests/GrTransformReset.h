// The transform stacks are process-wide and outlive every device: a test that wants them
// as the program starts them brings them back first.
#pragma once

#include <gtest/gtest.h>

#include "Engine/Gr/GrTransform.h"

namespace grtest {

// Every stack back to its base level with the identity current (the projection's inverse
// follows the projection).
inline void TransformStacksReset() {
    for (unsigned id = 0; id < GR_TRANSFORMS; ++id) {
        if (const unsigned pushes = IGrTransformGetStack(id).m_pushIndex) {
            ASSERT_TRUE(GrTransformPop(id, pushes));
        }
        ASSERT_TRUE(GrTransformIdentity(id));
    }
}

}  // namespace grtest
