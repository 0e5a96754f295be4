// A headless context of the built-in back end for benchmarks: the stand-in device on
// llvmpipe (EGL surfaceless), windowed, made by one settings change.
#pragma once

#include <cstdlib>

#include "Engine/Gr/Dx9/Dx9Internal.h"

constexpr u32 BENCH_DX9_CONTEXT = 1;

// Runs one command record on the benchmark's context.
template <class T>
i32 BenchDx9Run(T record) {
    record.header = {u32(sizeof(T)), T::TYPE};
    return Dx9DdiEntry(BENCH_DX9_CONTEXT, sizeof(T), &record);
}

inline i32 BenchDx9GetMode(u32, u32* mode) {
    *mode = DX9_MODE_WINDOWED;
    return 1;
}
inline void BenchDx9SetMode(u32, u32, i32) {}

// Creates the context over the callbacks (which must outlive it; missing mode callbacks
// answer windowed) and its device; null when the stand-in makes none.
inline IDx9::DxContext* BenchDx9Open(GrDdiCallbacks* callbacks) {
    setenv("EGL_PLATFORM", "surfaceless", 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    unsetenv("DISPLAY");
    if (!callbacks->DdiDeviceGetMode)
        callbacks->DdiDeviceGetMode = BenchDx9GetMode;
    if (!callbacks->DdiDeviceSetMode)
        callbacks->DdiDeviceSetMode = BenchDx9SetMode;
    GrDdiCreateContext create{};
    create.callbacks.Set(callbacks);
    GrDdiApplySettings apply{};
    apply.changeMask = DX9_SETTINGS_MODE;
    if (BenchDx9Run(create) != DDI_OK || BenchDx9Run(apply) != DDI_OK)
        return nullptr;
    IDx9::DxContext* context = Dx9ContextGet(BENCH_DX9_CONTEXT);
    return context && context->device ? context : nullptr;
}
