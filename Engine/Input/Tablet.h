// The pen tablet: pressure, cursor number and eraser end from the tablet driver. The
// driver is loaded when the first tablet message reaches the render window; a context is
// opened that posts packet messages to that window, and each packet is read when its
// message is translated. Only devices whose name begins with "WACOM" are used. Without a
// driver (the usual case here) every tablet message produces nothing and the next one
// tries again. Render window's thread only.
#pragma once

#include "Core/Basics/Types.h"
#include "Platform/Tablet/Wintab.h"

struct InputRawMsg;
struct InputOsMsg;

bool TabletOpen(Platform::HWND window);
bool TabletIsOpen();
// False (and the packet zeroed) when the driver has no such packet.
bool TabletPacket(u32 serial, Platform::WintabPacket* packet);
// The pressure axis; 0, 0 and false while no context is open.
bool TabletPressureRange(u32* minimum, u32* maximum);
void TabletClose();
// A tablet message (0x02CC, 0x7FF0): 1 and a pen record (type 28), or 0.
int InputTabletMsg(const InputRawMsg* raw, InputOsMsg* osMsg);
