// The drawn compression options: on the X11 back end, a window titled "Video Compression"
// that lists the codecs a recording can use (AviCodecList), a quality bar for those whose
// quality changes what they store, and OK / Cancel, painted through the GDI stand-in, with
// a message loop of its own that runs until it is answered. It lives above the AVI files,
// the window layer and GDI; the writer reaches it only through the save-options painter
// hook, which AviSaveOptionsDrawnInstall sets.
//
// Only the player installs it, and only when its windows open on an X display: tests and
// headless runs show no dialog and record uncompressed frames.
#pragma once

#include "Platform/AviFile/AviCodec.h"
#include "Platform/User/User.h"

namespace Platform {

// Makes AviSaveOptions draw its dialog (AviSetSaveOptionsPainter(nullptr) undoes it).
void AviSaveOptionsDrawnInstall();

// Shows the dialog centred on the work area with the codec of *fourcc (else the first)
// selected and *quality on the bar. A click on a codec selects it, Up / Down move the
// selection; a click or drag on the bar sets the quality, Left / Right move it by 5. OK or
// Return confirm the choice shown into *fourcc and *quality; Cancel, Escape, closing and a
// WM_QUIT (posted again for the caller's loop) cancel, leaving them as they were. Not shown
// when no window could be made.
AviSaveOptionsAnswer AviSaveOptionsDrawn(uint32_t* fourcc, int* quality);

// Layout of the dialog's client area (at 0, 0), shared by painting and hit testing.
constexpr int SAVE_OPTIONS_WIDTH = 360, SAVE_OPTIONS_HEIGHT = 292, SAVE_OPTIONS_ROW_HEIGHT = 20,
              SAVE_OPTIONS_ROWS = 8;
enum SaveOptionsPart { SAVE_OPTIONS_LIST, SAVE_OPTIONS_QUALITY, SAVE_OPTIONS_OK, SAVE_OPTIONS_CANCEL };
RECT SaveOptionsPartRect(SaveOptionsPart part);
// The list's row (0 ... SAVE_OPTIONS_ROWS - 1); false for another row.
bool SaveOptionsRowRect(int row, RECT* rect);
// The quality (0 ... 100) the bar sets for a click at client x.
int SaveOptionsQualityAt(int x);

}  // namespace Platform
