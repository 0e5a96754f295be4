// The input-method manager's entry points (input contexts, composition and candidate
// strings, open and conversion state), reached through a function table. No input-method
// manager exists on this platform, so ImmLoad finds none and the engine's input-method
// path produces nothing; tests install a fake table with ImmSetTestFunctions. A member
// left null is a function the library does not export: every use of it yields 0.
#pragma once

#include "Platform/User/User.h"

#include <cstdint>

namespace Platform {

using HIMC = uintptr_t;

// WM_IME_NOTIFY wParam.
enum : unsigned {
    IMN_CLOSESTATUSWINDOW = 0x1,
    IMN_OPENSTATUSWINDOW = 0x2,
    IMN_CHANGECANDIDATE = 0x3,
    IMN_CLOSECANDIDATE = 0x4,
    IMN_OPENCANDIDATE = 0x5,
    IMN_SETCONVERSIONMODE = 0x6,
    IMN_SETOPENSTATUS = 0x8,
    IMN_PRIVATE = 0xE,
};
// ImmNotifyIME actions and values.
enum : unsigned {
    NI_CLOSECANDIDATE = 0x11,
    NI_SELECTCANDIDATESTR = 0x12,
    NI_COMPOSITIONSTR = 0x15,
    NI_SETCANDIDATE_PAGESTART = 0x16,
    CPS_COMPLETE = 0x1,
    CPS_CANCEL = 0x4,
};
constexpr uint32_t IME_CMODE_NATIVE = 0x1;

// A candidate list as the manager reports it; strings[i] is NUL-terminated and lives
// until the next call on the same table.
struct ImmCandidateList {
    uint32_t count;
    uint32_t selection;
    uint32_t pageStart;
    uint32_t pageSize;
    const char16_t* const* strings;
};

// The exports of an input method's own module that the engine uses (null when absent).
struct ImmReadingModule {
    // Length of the reading string; fills buffer (when not null) with up to bufferLength units.
    uint32_t (*GetReadingString)(HIMC context, uint32_t bufferLength, char16_t* buffer, int32_t* errorIndex,
                                 bool* vertical, uint32_t* maxLength);
    bool (*ShowReadingWindow)(HIMC context, bool show);
};

struct ImmFunctions {
    // The calling thread's keyboard layout handle (language in the low word).
    HKL (*GetKeyboardLayout)();
    HIMC (*ImmGetContext)(HWND window);
    bool (*ImmReleaseContext)(HWND window, HIMC context);
    HIMC (*ImmAssociateContext)(HWND window, HIMC context);  // returns the previous one
    HIMC (*ImmCreateContext)();
    bool (*ImmDestroyContext)(HIMC context);
    bool (*ImmGetConversionStatus)(HIMC context, uint32_t* conversion, uint32_t* sentence);
    bool (*ImmGetOpenStatus)(HIMC context);
    // Bytes copied (or, with a null buffer, needed); for GCS_CURSORPOS the cursor position.
    // Negative on failure.
    int32_t (*ImmGetCompositionStringW)(HIMC context, uint32_t index, void* buffer, uint32_t bytes);
    bool (*ImmGetCandidateListW)(HIMC context, uint32_t index, ImmCandidateList* list);
    // Characters copied into name (NUL-terminated), 0 when the layout is no input method.
    uint32_t (*ImmGetIMEFileNameA)(HKL layout, char* name, uint32_t size);
    uint32_t (*ImmGetVirtualKey)(HWND window);
    bool (*ImmNotifyIME)(HIMC context, uint32_t action, uint32_t index, uint32_t value);
    bool (*ImmDisableTextFrameService)(uint32_t threadId);
    uint32_t (*CtfImmHideToolbarWnd)();
    void (*CtfImmRestoreToolbarWnd)(uint32_t state);
    // The version resource of an input-method file: false without one.
    bool (*GetFileVersion)(const char* fileName, uint32_t* versionMs, uint32_t* versionLs);
    // Loads an input method's module by file name; false when it does not load.
    bool (*LoadReadingModule)(const char* fileName, ImmReadingModule* module);
    void (*FreeReadingModule)();
    // The "keyboard mapping" value of an input method's settings key; false when unset.
    bool (*ReadKeyboardMapping)(const char* imeKey, uint32_t* value);
};

// The manager's table: null when it is absent (always, on this platform, unless a test
// installed one). ImmUnload forgets it.
const ImmFunctions* ImmLoad();
void ImmUnload();
void ImmSetTestFunctions(const ImmFunctions* functions);

}  // namespace Platform
