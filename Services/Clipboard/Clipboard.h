// The clipboard: wide text in and out, in the system's Unicode text format only.
// Failures of the system (clipboard busy, no text on it, no memory) are silent: setting
// then leaves the clipboard as it was or emptied, getting yields the empty string.
//
// The service talks to the clipboard through IClipboardBackend. Until a window-system
// back end is installed the text stays inside the process (the headless behaviour).
#pragma once

#include "Core/Basics/Types.h"

template <class T, class C>
class TFArray;
struct CArrayGrowLocal;

// Puts text on the clipboard; non-zero when the clipboard could be opened (whether or
// not the text could be placed), 0 when it could not and nothing changed.
int ClipboardSetText(const wchar* text);
// Appends at most maxChars - 1 characters of the clipboard's text and a terminator to
// the empty array text; only the terminator when there is no text to read.
void ClipboardGetText(unsigned maxChars, TFArray<wchar, CArrayGrowLocal>* text);

// The system clipboard as the service uses it, one open/close bracket per operation.
class IClipboardBackend {
public:
    // Takes the clipboard for the calling thread; false when it is busy.
    virtual bool Open() = 0;
    // Gives it back; the result is the result of ClipboardSetText.
    virtual int Close() = 0;
    // Removes every format; false on failure.
    virtual bool Empty() = 0;
    // Places a copy of chars characters (the terminator included) as Unicode text.
    virtual bool SetUnicodeText(const wchar* text, unsigned chars) = 0;
    // The Unicode text (terminated), valid until Close; null when there is none.
    virtual const wchar* GetUnicodeText() = 0;

protected:
    ~IClipboardBackend() = default;
};

// Installs the back end every later call uses; null goes back to the in-process one.
// Call it before other threads use the clipboard.
void ClipboardSetBackend(IClipboardBackend* backend);
