// Test driver for panel windows: runs the window system headless, pumps the messages a
// test's windows are waiting for, captures what a window shows (with its frame or not),
// and compares captures with PNG files exactly (a failed comparison leaves a diff PNG
// beside the expected one). Input goes to controls by name as a person's would (through
// the window system's injector), time can be virtual, and modal calls take queued answers.
//
// Thread: the one that owns the windows.
#pragma once

#include <string>
#include <vector>

#include "Core/Basics/Types.h"
#include "Platform/User/User.h"
#include "Platform/User/UserInject.h"

namespace NPanel {
class CPanel;
}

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

// ---- Input by control name -----------------------------------------------------------------
// Each acts at the centre of the control named name in panel (null or empty: the panel's
// client area), then pumps. False (nothing sent) for an unknown control or a panel without
// a window. Buttons: 0 left, 1 middle, 2 right.
bool PanelDriverClick(NPanel::CPanel* panel, const char* name, unsigned button = 0);
// Presses the left button at the centre, moves by (dx, dy) in two steps and releases.
bool PanelDriverDrag(NPanel::CPanel* panel, const char* name, int dx, int dy);
// One wheel turn of delta (120 a notch away from the user) over the control.
bool PanelDriverWheel(NPanel::CPanel* panel, const char* name, int delta);
// A key pressed and released by its set-1 scan code, with Control and Shift held as
// mods says (2 Control, 4 Shift: the toolkit's key modifiers); then pumps.
void PanelDriverKey(unsigned scan, bool extended = false, int mods = 0);
// Types ASCII text with the US layout's keys (Shift where a character needs it); false at
// the first character no key types (nothing of it is sent).
bool PanelDriverText(const char* text);

// ---- Virtual time ----------------------------------------------------------------------------
// Replaces the tick clock by a virtual one that stands still until advanced (on), or puts
// the real clock back (off).
void PanelDriverVirtualTime(bool on);
// Moves virtual time on by ms, a millisecond at a time, pumping until idle at each; the
// number of messages dispatched.
unsigned PanelDriverAdvance(unsigned ms);

// ---- Screen ------------------------------------------------------------------------------------
// What the headless screen shows from here on (GetPixel on the screen DC, the eyedropper):
// width x height pixels (alpha ignored), rows top-down, copied; null clears it to black.
void PanelDriverSetScreen(unsigned width, unsigned height, const u32* pixels);

// ---- Modal answers ---------------------------------------------------------------------------
// Queues the answer for the next modal call of kind (a menu's chosen id, 0 to dismiss);
// calls of a kind with nothing queued run as usual (headless: cancelled).
void PanelDriverAnswerModal(Platform::UserModalKind kind, intptr_t answer);
// Queues a file dialog's chosen path (null: cancel).
void PanelDriverAnswerFile(Platform::UserModalKind kind, const Platform::wchar* path);
// Drops what is queued and removes the driver's modal handler.
void PanelDriverClearModalAnswers();
