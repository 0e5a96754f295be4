/*
 * Reads pen pressure from a tablet through the Wintab driver interface, loaded at run time, and
 * turns it into pen records. InputTabletMsg opens the context on demand, fetches the packet a
 * message names and scales its pressure by the range read at opening. The statics are filled by
 * OpenContext and cleared by TabletClose, and an open context implies a loaded library.
 */
#include "Engine/Input/Tablet.h"

#include "Core/Basics/Str.h"
#include "Core/Standalone/Startup.h"
#include "Engine/Input/InputApi.h"

#include <cstring>
#include <unistd.h>

using namespace Platform;

namespace {

const WintabFunctions* s_wintab = nullptr;
HCTX s_context = 0;
AXIS s_pressure = {};
bool s_exitRegistered = false;

// These bits decide which fields the driver writes into a packet, so they must match
// WintabPacket's layout.
constexpr u32 PACKET_FIELDS = PK_STATUS | PK_CURSOR | PK_BUTTONS | PK_NORMAL_PRESSURE | PK_ORIENTATION | PK_ROTATION;
static_assert(PACKET_FIELDS == 0x3462);

// A failure can leave the library loaded; TabletOpen cleans up with TabletClose.
bool OpenContext(HWND window) {
    s_wintab = WintabLoad(u"wintab32.dll");
    if (!s_wintab)
        return false;
    if (!s_wintab->WTInfoW || !s_wintab->WTOpenW || !s_wintab->WTClose || !s_wintab->WTPacket)
        return false;
    if (!s_wintab->WTInfoW(0, 0, nullptr))
        return false;
    char16_t name[64] = {};
    // The driver writes at most the buffer; the last unit stays the terminator.
    s_wintab->WTInfoW(WTI_DEVICES, DVC_NAME, name);
    name[63] = 0;
    static const char16_t VENDOR[] = u"WACOM";
    if (memcmp(name, VENDOR, 5 * sizeof(char16_t)) != 0)
        return false;
    AXIS axis = {};
    // The maximum later serves as a divisor, so an axis without a positive one is refused.
    if (!s_wintab->WTInfoW(WTI_DEVICES, DVC_NPRESSURE, &axis) || axis.max <= 0)
        return false;
    LOGCONTEXTW context = {};
    if (!s_wintab->WTInfoW(WTI_DEFCONTEXT, 0, &context))
        return false;
    // A process has no module handle here; its id tells one program's context from another's.
    StrPrintf(context.name, arrsize(context.name), u"WacomTablet %x", static_cast<u32>(getpid()));
    // CXO_MESSAGES makes the driver announce packets as window messages; CXO_SYSTEM keeps the pen
    // moving the system cursor.
    context.options |= CXO_SYSTEM | CXO_MESSAGES;
    context.pktData = context.moveMask = context.btnDnMask = context.btnUpMask = PACKET_FIELDS;
    context.pktMode = 0;
    HCTX opened = s_wintab->WTOpenW(window, &context, true);
    if (!opened)
        return false;
    s_context = opened;
    s_pressure = axis;
    return true;
}

}  // namespace

bool TabletOpen(HWND window) {
    if (!s_exitRegistered) {
        s_exitRegistered = true;
        ProcessExitPush(TabletClose);
    }
    TabletClose();
    if (OpenContext(window))
        return true;
    TabletClose();
    return false;
}

bool TabletIsOpen() { return s_context != 0; }

bool TabletPacket(u32 serial, WintabPacket* packet) {
    if (s_context && s_wintab->WTPacket(s_context, serial, packet))
        return true;
    memset(packet, 0, sizeof(*packet));
    return false;
}

bool TabletPressureRange(u32* minimum, u32* maximum) {
    if (!s_context) {
        *minimum = *maximum = 0;
        return false;
    }
    *minimum = static_cast<u32>(s_pressure.min);
    *maximum = static_cast<u32>(s_pressure.max);
    return true;
}

void TabletClose() {
    // The context must be closed before the unload, since WTClose belongs to the library.
    if (s_context)
        s_wintab->WTClose(s_context);
    s_context = 0;
    s_pressure = {};
    if (s_wintab)
        WintabUnload();
    s_wintab = nullptr;
}

int InputTabletMsg(const InputRawMsg* raw, InputOsMsg* osMsg) {
    // While opening fails, each further tablet message tries again.
    if (!s_context && !TabletOpen(raw->window))
        return 0;
    WintabPacket packet;
    u32 minimum, maximum;
    // Full pressure becomes 0xFFFF: with a maximum of 1023, a reading of 512 gives 32799.
    if (!TabletPacket(raw->wParam, &packet) || !TabletPressureRange(&minimum, &maximum) || !maximum)
        return 0;
    osMsg->type = INPUT_OS_PEN;
    // The shift lifts the invert flag to bit 8, clear of the cursor number in the low byte.
    osMsg->code = ((packet.status & TPS_INVERT) << 4) | (packet.cursor & 0xFF);
    // 64-bit product: a driver with an axis above 16 bits would overflow 32 bits.
    osMsg->param = static_cast<u32>(u64(packet.normalPressure) * 0xFFFF / maximum);
    return 1;
}
