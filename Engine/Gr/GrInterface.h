// Which back end a device talks to. Interface ids:
//     GR_INTERFACE_MODULE    1  the external module "Graphics.so" beside the executable
//     GR_INTERFACE_BUILT_IN  2  the back end linked into the application, which hands
//                               its entry over from the start-up list
// The module is loaded by its full path from the executable's folder only (never the
// library search path or the current folder), on first use, and kept for the process;
// a failed load is tried again on the next call, a missing export "GrDdi" is looked up
// again while the library is loaded. A missing module, export or built-in entry answers
// DDI_ERR_UNAVAILABLE (the module cases with one Error line naming the path).
//
// Render thread only; nothing is locked.
#pragma once

#include "Core/Basics/Types.h"
#include "Engine/Gr/GrDdi.h"

enum : u32 {
    GR_INTERFACE_MODULE = 1,
    GR_INTERFACE_BUILT_IN = 2,
};

// The module's file name and its entry's export name (C linkage, GrDdiEntry).
constexpr const char* GR_MODULE_NAME = "Graphics.so";
constexpr const char* GR_MODULE_ENTRY = "GrDdi";

// Adapter capability bit of a reference rasteriser: such an adapter is not chosen.
constexpr u32 GR_ADAPTER_CAPS_REFERENCE = 0x80000;

// Calls the entry of the interface; another interface id is an assertion (answered
// DDI_ERR_UNKNOWN_COMMAND).
i32 IGrDdiCall(u32 interfaceId, u32 context, u32 bytes, const void* buffer);

// Chooses the interface once per process: the first of {module, built-in} whose
// adapter 0 answers DDI_OK without GR_ADAPTER_CAPS_REFERENCE; the built-in one when
// neither does.
u32 IGrDdiChooseInterface();

// Adapter description (wide text, when capacity and buffer are given), capability word
// and video memory, each slot optional and zeroed first. interfaceId 0 chooses. True
// when the back end answered DDI_OK.
bool GrDeviceGetAdapter(u32 interfaceId, u32 adapter, u32 descCapacity, wchar* description, u32* caps,
                        u32* videoMemory);

// Width, height, colour bits (16 or 24) and refresh rate of a display mode; every slot
// is required (asserted) and zeroed first. interfaceId 0 chooses. True on DDI_OK.
bool GrDeviceEnumMode(u32 interfaceId, u32 adapter, u32 mode, u32* width, u32* height, u32* colorBits,
                      u32* refreshRate);

// Tests only: looks for the module in folder (a system path) instead of the
// executable's folder, and forgets the loaded module, its entry and the choice.
void IGrDdiSetModuleFolder(const char* folder);
