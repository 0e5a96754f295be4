// Effects of the D3DX stand-in created for benchmarks: a failure prints the effect's
// messages and ends the run.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Platform/D3dx9/D3dx9.h"

inline Platform::ID3DXEffect* BenchCreateEffect(Platform::ID3DXStateDevice* device, const std::string& text) {
    Platform::ID3DXEffect* effect = nullptr;
    Platform::ID3DXBuffer* errors = nullptr;
    if (Platform::FAILED(Platform::D3DXCreateEffect(device, text.data(), Platform::UINT(text.size()), nullptr, nullptr,
                                          Platform::D3DXSHADER_NO_PRESHADER, nullptr, &effect, &errors))) {
        fprintf(stderr, "%s\n", errors ? static_cast<const char*>(errors->GetBufferPointer()) : "no errors");
        abort();
    }
    if (errors)
        errors->Release();
    return effect;
}

// Creates (and releases) the effect once an iteration on a state device of its own.
inline void BenchCreateEffectEachIteration(benchmark::State& state, const std::string& text) {
    Platform::ID3DXStateDevice* device = nullptr;
    if (Platform::FAILED(Platform::D3DXCreateStateDevice(&device)))
        abort();
    for (auto _ : state)
        BenchCreateEffect(device, text)->Release();
    device->Release();
}
