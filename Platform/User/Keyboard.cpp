// The US English layout: set-1 scan codes, virtual keys and the characters they type.
#include "Platform/User/UserInternal.h"

#include <cstring>

namespace Platform {

namespace {

// Scan code (no extended flag) to virtual key; the left and right modifier keys both give
// the generic key, and the keypad gives its navigation keys (Num Lock is applied later).
constexpr unsigned char KEY_SCAN_TO_VK[0x80] = {
    0, VK_ESCAPE, '1', '2', '3', '4', '5', '6', '7', '8', '9', '0', VK_OEM_MINUS, VK_OEM_PLUS, VK_BACK, VK_TAB,
    'Q', 'W', 'E', 'R', 'T', 'Y', 'U', 'I', 'O', 'P', VK_OEM_4, VK_OEM_6, VK_RETURN, VK_CONTROL, 'A', 'S',
    'D', 'F', 'G', 'H', 'J', 'K', 'L', VK_OEM_1, VK_OEM_7, VK_OEM_3, VK_SHIFT, VK_OEM_5, 'Z', 'X', 'C', 'V',
    'B', 'N', 'M', VK_OEM_COMMA, VK_OEM_PERIOD, VK_OEM_2, VK_SHIFT, VK_MULTIPLY, VK_MENU, VK_SPACE, VK_CAPITAL,
    VK_F1, VK_F1 + 1, VK_F1 + 2, VK_F1 + 3, VK_F1 + 4,
    VK_F1 + 5, VK_F1 + 6, VK_F1 + 7, VK_F1 + 8, VK_F10, VK_NUMLOCK, VK_SCROLL, VK_HOME, VK_UP, VK_PRIOR,
    VK_SUBTRACT, VK_LEFT, VK_CLEAR, VK_RIGHT, VK_ADD, VK_END, VK_DOWN, VK_NEXT, VK_INSERT, VK_DELETE,
    VK_SNAPSHOT, 0, VK_OEM_102, VK_F11, VK_F12,
};

// Unshifted and shifted characters of the punctuation keys.
struct OemChars {
    unsigned char vk;
    char plain, shifted;
};
constexpr OemChars KEY_OEM_CHARS[] = {
    {VK_OEM_1, ';', ':'},     {VK_OEM_PLUS, '=', '+'},   {VK_OEM_COMMA, ',', '<'}, {VK_OEM_MINUS, '-', '_'},
    {VK_OEM_PERIOD, '.', '>'}, {VK_OEM_2, '/', '?'},     {VK_OEM_3, '`', '~'},     {VK_OEM_4, '[', '{'},
    {VK_OEM_5, '\\', '|'},    {VK_OEM_6, ']', '}'},      {VK_OEM_7, '\'', '"'},    {VK_OEM_102, '\\', '|'},
};
// Indexed by the digit's value, so the string starts with the character of 0: '2' - '0' is 2,
// which gives '@'.
constexpr char KEY_DIGIT_SHIFTED[] = ")!@#$%^&*(";

constexpr HKL KEY_US_LAYOUT = 0x04090409;

}  // namespace

HKL LoadKeyboardLayoutA(const char* name, unsigned) {
    // The name must match exactly; null or any other name gives 0.
    return name && strcmp(name, "00000409") == 0 ? KEY_US_LAYOUT : 0;
}

// The layout argument is ignored: every caller gets the one set of tables.
unsigned MapVirtualKeyExA(unsigned code, unsigned mapType, HKL) {
    switch (mapType) {
    case MAPVK_VSC_TO_VK:
        // Codes of 0x80 and up, such as one with a prefix in its high byte, give 0 instead of
        // reading past the table.
        return code < sizeof(KEY_SCAN_TO_VK) ? KEY_SCAN_TO_VK[code] : 0;
    case MAPVK_VK_TO_VSC:
        // Without this the search below would match the empty entry at 0x55.
        if (code == 0)
            return 0;
        // The table holds Home, Up and the like for these keys, so a search would miss the digits:
        // VK_NUMPAD7 gives 0x47, the scan code of VK_HOME.
        if (code >= VK_NUMPAD0 && code <= VK_NUMPAD9) {
            static constexpr unsigned char NUMPAD_KEYS[] = {0x52, 0x4F, 0x50, 0x51, 0x4B, 0x4C, 0x4D, 0x47, 0x48, 0x49};
            return NUMPAD_KEYS[code - VK_NUMPAD0];
        }
        if (code == VK_DECIMAL)
            return 0x53;
        // Shares 0x35 with VK_OEM_2; the extended flag that tells them apart is not part of the
        // result.
        if (code == VK_DIVIDE)
            return 0x35;
        // The lowest scan code wins where two keys share a virtual key: VK_SHIFT gives 0x2A, not
        // 0x36.
        for (unsigned scan = 1; scan < sizeof(KEY_SCAN_TO_VK); ++scan)
            if (KEY_SCAN_TO_VK[scan] == code)
                return scan;
        return 0;
    case MAPVK_VK_TO_CHAR:
        // Letters stay upper case here; the unshifted lookup would turn 'A' into 'a'.
        return code >= 'A' && code <= 'Z' ? code : UserVirtualKeyToChar(code, false, false);
    default:
        return 0;
    }
}

unsigned MapVirtualKeyA(unsigned code, unsigned mapType) {
    return MapVirtualKeyExA(code, mapType, KEY_US_LAYOUT);
}

unsigned UserVirtualKeyToChar(unsigned vk, bool shift, bool capsLock) {
    // Shift and Caps Lock cancel each other: with both on, 'A' types 'a'. The keys below ignore
    // Caps Lock.
    if (vk >= 'A' && vk <= 'Z')
        return (shift != capsLock) ? vk : vk + ('a' - 'A');
    if (vk >= '0' && vk <= '9')
        return shift ? unsigned(KEY_DIGIT_SHIFTED[vk - '0']) : vk;
    if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD9)
        return '0' + (vk - VK_NUMPAD0);
    for (const OemChars& o : KEY_OEM_CHARS)
        if (o.vk == vk)
            return unsigned(shift ? o.shifted : o.plain);
    switch (vk) {
    case VK_SPACE: return ' ';
    case VK_RETURN: return '\r';
    case VK_BACK: return 8;
    case VK_TAB: return '\t';
    case VK_ESCAPE: return 27;
    case VK_MULTIPLY: return '*';
    case VK_ADD: return '+';
    case VK_SUBTRACT: return '-';
    case VK_DECIMAL: return '.';
    case VK_DIVIDE: return '/';
    default: return 0;
    }
}

unsigned UserVirtualKeyFromScan(unsigned scan, bool extended, bool numLock) {
    if (extended) {
        switch (scan) {
        case 0x35: return VK_DIVIDE;
        case 0x37: return VK_SNAPSHOT;
        case 0x5B: return VK_LWIN;
        case 0x5C: return VK_RWIN;
        case 0x5D: return VK_APPS;
        // Num Lock plays no part for extended keys: 0x47 is VK_HOME even when it is on.
        default: return scan < sizeof(KEY_SCAN_TO_VK) ? KEY_SCAN_TO_VK[scan] : 0;
        }
    }
    // The table has VK_NUMLOCK at 0x45, which only the extended code reaches here.
    if (scan == 0x45)
        return VK_PAUSE;
    // 0x4A and 0x4E are the keypad's minus and plus, which Num Lock leaves alone; their zeros
    // below are never read.
    if (numLock && scan >= 0x47 && scan <= 0x53 && scan != 0x4A && scan != 0x4E) {
        static constexpr unsigned char NUMPAD_KEYS[] = {7, 8, 9, 0, 4, 5, 6, 0, 1, 2, 3, 0, 0xFF};
        // 0x4F - 0x47 is 8, which holds 1 and gives VK_NUMPAD1. The point needs 0xFF as its mark
        // because 0 is a digit.
        unsigned d = NUMPAD_KEYS[scan - 0x47];
        return d == 0xFF ? unsigned(VK_DECIMAL) : VK_NUMPAD0 + d;
    }
    return scan < sizeof(KEY_SCAN_TO_VK) ? KEY_SCAN_TO_VK[scan] : 0;
}

}  // namespace Platform
