// The tablet driver's entry points, reached through a function table. There is no tablet
// driver library on this platform, so WintabLoad finds none and the engine's tablet path
// stays closed; tests install a fake table with WintabSetTestFunctions.
#pragma once

#include "Platform/User/User.h"

#include <cstdint>

namespace Platform {

using HCTX = uintptr_t;

// WTInfoW categories and indices used by the engine.
enum : unsigned {
    WTI_DEFCONTEXT = 3,
    WTI_DEVICES = 100,
    DVC_NAME = 1,
    DVC_NPRESSURE = 15,
};
// Context options and packet fields.
enum : unsigned {
    CXO_SYSTEM = 0x0001,
    CXO_MESSAGES = 0x0004,
    PK_STATUS = 0x0002,
    PK_CURSOR = 0x0020,
    PK_BUTTONS = 0x0040,
    PK_NORMAL_PRESSURE = 0x0400,
    PK_ORIENTATION = 0x1000,
    PK_ROTATION = 0x2000,
    TPS_INVERT = 0x0010,  // packet status: the pen's eraser end is in use
};
// Tablet messages as they reach the render window.
enum : unsigned {
    WM_TABLET_QUERYSYSTEMGESTURESTATUS = 0x02CC,
    WT_PACKET = 0x7FF0,
};

struct AXIS {
    int32_t min;
    int32_t max;
    uint32_t units;
    uint32_t resolution;  // fixed 16.16
};

// The part of the driver's context record the engine changes; the rest passes through.
struct LOGCONTEXTW {
    char16_t name[40];
    uint32_t options;
    uint32_t status;
    uint32_t locks;
    uint32_t msgBase;
    uint32_t device;
    uint32_t pktRate;
    uint32_t pktData;
    uint32_t pktMode;
    uint32_t moveMask;
    uint32_t btnDnMask;
    uint32_t btnUpMask;
    int32_t inOrgX, inOrgY, inOrgZ, inExtX, inExtY, inExtZ;
    int32_t outOrgX, outOrgY, outOrgZ, outExtX, outExtY, outExtZ;
    int32_t sensX, sensY, sensZ;
    int32_t sysMode;
    int32_t sysOrgX, sysOrgY, sysExtX, sysExtY;
    int32_t sysSensX, sysSensY;
};

// The packet the engine's context asks for: 40 bytes, all fields absolute.
struct WintabPacket {
    uint32_t status;
    uint32_t cursor;
    uint32_t buttons;
    uint32_t normalPressure;
    int32_t orientation[3];
    int32_t rotation[3];
};
static_assert(sizeof(WintabPacket) == 40);

struct WintabFunctions {
    // Fills output (when not null) and returns its size in bytes; 0 when the item is unknown.
    // WTInfoW(0, 0, null) is non-zero when a driver is present.
    unsigned (*WTInfoW)(unsigned category, unsigned index, void* output);
    HCTX (*WTOpenW)(HWND window, LOGCONTEXTW* context, bool enable);
    bool (*WTClose)(HCTX context);
    bool (*WTPacket)(HCTX context, unsigned serial, void* packet);
};

// The driver library by name: null when it is absent (always, on this platform, unless a
// test installed a table). WintabUnload forgets it.
const WintabFunctions* WintabLoad(const char16_t* libraryName);
void WintabUnload();
// For tests: the table WintabLoad hands out (null: none).
void WintabSetTestFunctions(const WintabFunctions* functions);

}  // namespace Platform
