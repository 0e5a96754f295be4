// The drawn file dialog: on the X11 back end, a window titled with the dialog's title that
// shows the current folder, its entries (".." first, then folders, then the files matching
// the chosen filter's patterns), the filter, a name line and OK / Cancel, painted through
// the GDI stand-in, with a message loop of its own that runs until the dialog is answered.
// It lives above the dialogs, the window layer and GDI; the dialogs reach it only through
// the painter hook, which FileDialogDrawnInstall sets.
//
// Only the player installs it, and only when its windows open on an X display: tests and
// headless runs keep the dialogs' cancel-at-once answer.
#pragma once

#include <string>

#include "Platform/CommonDialogs/CommonDialogs.h"

namespace Platform {

// Makes GetOpenFileNameW / GetSaveFileNameW draw their dialog on the X11 back end
// (CommonDialogsSetPainter(nullptr) undoes it).
void FileDialogDrawnInstall();

// Shows the dialog over its owner (else centred on the work area) and waits. The folder
// shown first is the dialog's initial folder, else the folder part of its file buffer, else
// the current folder; the buffer's name part fills the name line.
//
// A click on an entry selects it and puts its name into the name line; a double click, or
// OK, on a folder (".." the parent) enters it. OK (or Return) with a name answers the full
// path in engine form; typed names may hold '\' or '/' and may be full paths. With
// OFN_FILEMUSTEXIST the open dialog answers only a file that exists. A click on the filter
// line or Tab moves to the next filter; Up / Down move the selection. Cancel, Escape and
// closing answer empty, and so does a WM_QUIT, which is posted again for the caller's loop.
// False when no window could be made.
bool FileDialogDrawn(const OPENFILENAMEW* dialog, bool save, std::u16string* chosen);

// Layout of the dialog's client area (at 0, 0), shared by painting and hit testing.
constexpr int FILE_DIALOG_WIDTH = 480, FILE_DIALOG_HEIGHT = 360, FILE_DIALOG_ROW_HEIGHT = 18,
              FILE_DIALOG_ROWS = 12;
enum FileDialogPart { FILE_DIALOG_LIST, FILE_DIALOG_FILTER, FILE_DIALOG_NAME, FILE_DIALOG_OK, FILE_DIALOG_CANCEL };
RECT FileDialogPartRect(FileDialogPart part);
// The list's visible row (0 ... FILE_DIALOG_ROWS - 1); false for another row.
bool FileDialogRowRect(int row, RECT* rect);

}  // namespace Platform
