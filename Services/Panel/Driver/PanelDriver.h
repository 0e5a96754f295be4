// Test driver for panel windows: runs the window system headless, pumps the messages a
// test's windows are waiting for, captures what a window shows, and compares captures
// with PNG files exactly (a failed comparison leaves a diff PNG beside the expected one).
//
// Thread: the one that owns the windows.
#pragma once

#include <string>
#include <vector>

#include "Core/Basics/Types.h"
#include "Platform/User/User.h"

// Pixels as ARGB 0xAARRGGBB with alpha 255, rows top-down.
struct PanelCapture {
    unsigned width = 0, height = 0;
    std::vector<u32> pixels;

    u32 At(unsigned x, unsigned y) const { return pixels[size_t(y) * width + x]; }
};

// Selects the headless window system; false when a window already chose another.
bool PanelDriverStart();
// Dispatches what the calling thread has waiting (painting included), at most limit
// messages; the number dispatched.
unsigned PanelDriverPump(unsigned limit = 1000);
// The window's client area, or the whole window with its frame. False for no window.
bool PanelDriverCapture(Platform::HWND window, bool client, PanelCapture* out);
bool PanelDriverWritePng(const char* path, const PanelCapture& capture);
// False (and out empty) for a file that is missing or not a PNG libpng can read.
bool PanelDriverReadPng(const char* path, PanelCapture* out);
// True when capture equals the PNG exactly. Otherwise *message says why and, when both
// images exist, diffPath receives the capture darkened with the differing pixels in red.
bool PanelDriverCompare(const PanelCapture& capture, const char* expectedPath, const char* diffPath,
                        std::string* message);
