// The work-around database: constant tables keyed by vendor, device, operating system
// and driver version. Only rows whose effect is known are shipped; an adapter no row
// names gets no work-arounds and tier values 2, 2.
#include "Engine/Gr/Dx9/Dx9Internal.h"

namespace {

// Used as an upper driver bound, which is exclusive, so it admits every version below the all-ones
// value.
constexpr u64 DX9_ANY_DRIVER = ~u64(0);
// Driver 6.0.0.0: the high word of the version (major << 16 | minor) reaches 0x60000.
constexpr u64 DX9_DRIVER_6 = u64(0x60000) << 32;

// Vendor classes, for every device of the vendor.
constexpr Dx9DeviceClassRow DX9_DEVICE_CLASSES[] = {
    {0x121A, 0, 0xFFFF, 1, 0}, {0x3D3D, 0, 0xFFFF, 2, 0}, {0x1002, 0, 0xFFFF, 3, 0},
    {0x8086, 0, 0xFFFF, 4, 0}, {0x102B, 0, 0xFFFF, 5, 0}, {0x10DE, 0, 0xFFFF, 6, 0},
    {0x12D2, 0, 0xFFFF, 6, 0}, {0x5333, 0, 0xFFFF, 7, 0}, {0x1039, 0, 0xFFFF, 8, 0},
    {0x1023, 0, 0xFFFF, 9, 0},
};

constexpr Dx9OsClassRow DX9_OS_CLASSES[] = {
    {0x0004, 1}, {0x0A04, 2}, {0x5A04, 3}, {0x0005, 4}, {0x0105, 5}, {0x0006, 6},
};

constexpr Dx9CompatRow DX9_COMPAT_ROWS[] = {
    {4, 26, 0, 0, DX9_ANY_DRIVER, 0x4000000},
    {4, 27, 0, 0, DX9_ANY_DRIVER, 0x4000000},
    {4, 28, 0, 0, DX9_ANY_DRIVER, 0x4000000},
    {4, 29, 0, 0, DX9_ANY_DRIVER, 0x4000000},
    {4, 30, 0, 0, DX9_ANY_DRIVER, 0x2000040 | 0x8000000},
    {4, 31, 0, 0, DX9_ANY_DRIVER, 0x2000040 | 0x8000000},
    {4, 32, 0, 0, DX9_ANY_DRIVER, 0x2000040 | 0x8000000},
    {0, 0, 1, 0, DX9_ANY_DRIVER, 0x10800},
    {0, 0, 2, 0, DX9_ANY_DRIVER, 0x10800},
    {0, 0, 3, 0, DX9_ANY_DRIVER, 0x10800},
    {6, 0, 6, 0, DX9_ANY_DRIVER, 0x2000},
    {6, 0, 0, 0, DX9_DRIVER_6, 0x4000},
    {3, 8, 0, 0, DX9_ANY_DRIVER, 0x8000},
    {3, 9, 0, 0, DX9_ANY_DRIVER, 0x8000},
    {3, 16, 0, 0, DX9_ANY_DRIVER, 0x20000},
    {3, 17, 0, 0, DX9_ANY_DRIVER, 0x20000},
    {3, 18, 0, 0, DX9_ANY_DRIVER, 0x20000},
    {3, 19, 0, 0, DX9_ANY_DRIVER, 0x20000},
};

// The wildcard works one way: an adapter whose class stayed 0 matches only rows that leave the
// column at 0.
bool ClassMatches(u32 column, u32 value) { return !column || column == value; }

}  // namespace

// The tier list is empty, so a lookup in this database leaves tierValues untouched.
const Dx9CompatDatabase DX9_COMPAT_DATABASE = {DX9_DEVICE_CLASSES, DX9_OS_CLASSES, DX9_COMPAT_ROWS, {}};

// Turns the identity into classes, then matches rows against those. tierValues is written only on
// a tier match, so the caller must set its defaults first.
u32 Dx9CompatFlagsLookup(const Dx9CompatDatabase& db, const Dx9AdapterIdentity& id, u32 tierValues[2]) {
    u32 vendorClass = 0, deviceClass = 0, osClass = 0;
    for (const Dx9DeviceClassRow& row : db.deviceClasses) {
        if (row.vendorId == id.vendorId && id.deviceId >= row.lowestDeviceId && id.deviceId <= row.highestDeviceId) {
            vendorClass = row.vendorClass;
            deviceClass = row.deviceClass;
            // The first match wins, so a narrower device range must stand before its vendor's
            // catch-all row.
            break;
        }
    }
    for (const Dx9OsClassRow& row : db.osClasses) {
        if (row.versionWord == id.osVersionWord)
            osClass = row.osClass;
    }
    u32 bits = 0;
    for (const Dx9CompatRow& row : db.compat) {
        if (ClassMatches(row.vendorClass, vendorClass) && ClassMatches(row.deviceClass, deviceClass) &&
            ClassMatches(row.osClass, osClass) && id.driverVersion >= row.lowestDriver &&
            id.driverVersion < row.highestDriver)
            bits |= row.bits;
    }
    for (const Dx9TierRow& row : db.tiers) {
        // An exact comparison, unlike ClassMatches: 0 here means adapters without a device class.
        // The last matching row wins.
        if (row.deviceClass == deviceClass) {
            tierValues[0] = row.metric19;
            tierValues[1] = row.metric20;
        }
    }
    return bits;
}
