#pragma once
// A texture for interpreter tests: its texel is the request's coordinate, and it records
// every request.

#include <cstring>
#include <vector>

#include "Platform/D3d9/Tokens/ShaderInterpreter.h"

struct RecordingTexture {
    std::vector<ShaderTextureRequest> requests;
    static void Fetch(void* user, const ShaderTextureRequest& request, float out[4]) {
        auto* self = static_cast<RecordingTexture*>(user);
        self->requests.push_back(request);
        memcpy(out, request.coord, sizeof(request.coord));
    }
};
