// Message boxes. There is no dialog here: the box's text goes to standard error as one
// line, "<caption>: <text>", and the call answers IDOK at once, so a run without a person
// in front of it (tests, batch renders, a headless machine) never blocks on one.
#pragma once

namespace Platform {

using wchar = char16_t;

// Button sets and icons (the type argument); accepted and ignored by the text form.
enum : unsigned {
    MB_OK = 0x00000000,
    MB_OKCANCEL = 0x00000001,
    MB_ABORTRETRYIGNORE = 0x00000002,
    MB_YESNOCANCEL = 0x00000003,
    MB_YESNO = 0x00000004,
    MB_RETRYCANCEL = 0x00000005,
    MB_ICONHAND = 0x00000010,
    MB_ICONQUESTION = 0x00000020,
    MB_ICONEXCLAMATION = 0x00000030,
    MB_ICONASTERISK = 0x00000040,
    MB_ICONERROR = MB_ICONHAND,
    MB_ICONWARNING = MB_ICONEXCLAMATION,
    MB_ICONINFORMATION = MB_ICONASTERISK,
    MB_SYSTEMMODAL = 0x00001000,
    MB_TASKMODAL = 0x00002000,
    MB_SETFOREGROUND = 0x00010000,
    MB_TOPMOST = 0x00040000,
};

// Answers.
enum : int {
    IDOK = 1,
    IDCANCEL = 2,
    IDABORT = 3,
    IDRETRY = 4,
    IDIGNORE = 5,
    IDYES = 6,
    IDNO = 7,
};

// Shows text under caption (either may be null) and returns the button chosen: IDOK.
int MessageBox(void* owner, const wchar* text, const wchar* caption, unsigned type);

}  // namespace Platform
