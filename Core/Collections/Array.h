// Growable arrays. One growth rule serves every array (ArrayCalcAlloc): the first
// allocation is exact, small arrays double, large ones grow by a step that doubles
// whenever the count passes 16 steps, so the spare room stays below an eighth.
#pragma once

#include "Core/Basics/Types.h"

// The allocation for a wanted count, given the current allocation and the growth
// step; may double *step. Callers consult it only when count exceeds alloc.
unsigned ArrayCalcAlloc(unsigned count, unsigned alloc, unsigned* step);
