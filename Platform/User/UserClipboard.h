// The CLIPBOARD selection of the X display the window system runs on, as UTF-16 text sent
// and received as UTF8_STRING. Lines end with "\r\n" on this side, as the clipboard text of
// the edits, and with "\n" on the selection, as other programs on X expect. The X11 back end starts it when it opens a display; under
// the headless back end it is not active and every call answers false.
//
// Owning: a private connection and an unmapped window own the selection and a thread of
// this layer answers other clients' requests (TARGETS and UTF8_STRING) until another
// client takes the selection. Reading: another private connection asks the owner and waits
// at most USER_CLIPBOARD_WAIT_MS for the answer; incremental (INCR) transfers, which
// owners use for texts of hundreds of kilobytes, are not read.
//
// Threads: any thread; calls are serialised.
#pragma once

#include <cstddef>
#include <string>

namespace Platform {

constexpr int USER_CLIPBOARD_WAIT_MS = 1000;

// Starts serving on display (the name given to the X11 back end); a started one is
// stopped first. Stopped at process exit.
void UserClipboardX11Start(const char* display);
void UserClipboardX11Stop();
bool UserClipboardX11Active();
// Owns CLIPBOARD with a copy of chars UTF-16 units; a lone surrogate goes out as U+FFFD.
bool UserClipboardX11SetText(const char16_t* text, size_t chars);
// The owner's text (ours or another client's); false when there is none, the owner does
// not answer in time or the transfer is incremental.
bool UserClipboardX11GetText(std::u16string* text);

}  // namespace Platform
