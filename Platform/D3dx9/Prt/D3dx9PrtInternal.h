#pragma once
// What the engine and the compressor of the radiance transfer share.

#include "Platform/D3dx9/D3dx9Prt.h"

namespace Platform {

// The floats of a buffer made by D3DXCreatePRTBuffer, in its layout.
float* PrtBufferData(ID3DXPRTBuffer* buffer);

}  // namespace Platform
