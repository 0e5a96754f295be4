// Shorthand of the stage-record tables in the stage and material-shader tests.
#pragma once

#include "Core/Basics/Types.h"
#include "Engine/Gr/GrStage.h"

namespace grtest {

constexpr u32 U = GR_TEXOP_FIRST_EFFECT;  // channel left unchanged

}  // namespace grtest
