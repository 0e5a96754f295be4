// The open and save file dialogs. Each asks the modal handler (UserInject.h) for the
// chosen path first; then, when a painter is installed (CommonDialogsSetPainter) and the
// windows live on an X display, the painter shows the dialog. Otherwise (headless without a
// handler) the dialog is cancelled at once with one line on stderr. Paths are in engine form.
//
// A filter is pairs of NUL-terminated texts, a name and its patterns ("*.png;*.jpg"),
// ending with an empty text; it is read within DIALOG_MAX_PATH characters.
#pragma once

#include <string>
#include <vector>

#include "Platform/User/User.h"

namespace Platform {

constexpr unsigned DIALOG_MAX_PATH = 260;
enum : unsigned { OFN_NOCHANGEDIR = 0x8, OFN_FILEMUSTEXIST = 0x1000 };

struct OPENFILENAMEW {
    HWND owner;
    const wchar* filter;
    unsigned filterIndex;     // 1-based
    wchar* file;              // in: the initial name; out: the chosen path
    unsigned maxFile;         // the buffer's size in units
    const wchar* initialDir;  // may be null
    const wchar* title;       // may be null
    unsigned flags;
};

// The answer a modal handler gives for a dialog: the chosen path as an intptr_t to a
// NUL-terminated wchar text that lives until the call returns, or 0 to cancel.
// False when cancelled, and when the chosen path does not fit the buffer (nothing is
// written then).
bool GetOpenFileNameW(OPENFILENAMEW* dialog);
bool GetSaveFileNameW(OPENFILENAMEW* dialog);

// Shows the dialog (save: the save dialog) and waits for the answer: *chosen the path picked,
// in engine form, or empty when cancelled. False when no dialog could be shown.
using DialogPainter = bool (*)(const OPENFILENAMEW* dialog, bool save, std::u16string* chosen);
// Null removes the painter. The drawn file dialog (Drawn/FileDialogDrawn.h) installs itself.
void CommonDialogsSetPainter(DialogPainter painter);

struct DialogFilter {
    std::u16string name;
    std::vector<std::u16string> patterns;
};
// False (and out empty) for a filter whose pairs are not closed within DIALOG_MAX_PATH
// characters or that has a name without patterns.
bool DialogParseFilter(const wchar* filter, std::vector<DialogFilter>* out);
// '*' any run, '?' one character; letters compare without case.
bool DialogPatternMatch(const wchar* pattern, const wchar* name);

}  // namespace Platform
