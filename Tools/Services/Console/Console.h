// The on-screen console: a text overlay over the render window. It keeps every line
// printed to it, shows the recent ones as a short fading list at the top of the screen
// while hidden, and, when shown, slides down as a translucent panel with a scrollable
// history and an input line. An entered line goes to the callback, or is printed back
// when there is none.
//
// The first console made while none is the log console receives every logged line
// (LogAddCallback) until it is destroyed.
//
// Threads: Printf may run on any thread (the log console's lines arrive on the threads
// that log); it appends under the console's own line lock, which Render also takes.
// Everything else (input, Advance, Render, Show, the reference count) belongs to the
// thread of the event context that drives the console.
#pragma once

#include "Core/Basics/Coord.h"
#include "Core/Basics/Types.h"
#include "Services/Handle/RefObject.h"

class IGrDebugRender2d;

// Receives each line entered in a console's input line.
class IConsoleCallback {
public:
    virtual void OnLine(const wchar* line) = 0;

protected:
    ~IConsoleCallback() = default;
};

class IConsole : public IRefCount {
public:
    // Advances the show slide and the fading list by dt seconds.
    virtual void Advance(float dt) = 0;
    // The indent (spaces before each new line) steps by 4, from 0 up to 508.
    virtual void Unindent() = 0;
    virtual void Indent() = 0;
    virtual bool IsVisible() = 0;
    // 1 when the character (a UTF-16 unit) was used: the grave accent toggles the
    // console; a shown console takes printable characters into its input line.
    virtual int OnChar(const wchar* c) = 0;
    // 1 when the engine key (KEY_*) was used; a hidden console uses none.
    virtual int OnKeyDown(const u32* key) = 0;
    virtual int OnKeyUp(const u32* key) = 0;
    // One line: the indent, then the formatted text, cut to 511 characters in all.
    virtual void Printf(const wchar* format, ...) = 0;
    // Draws the console into the rectangle {x0, y0, x1, y1} (fractions of the target).
    virtual void Render(const Coord4f& rect) = 0;
    virtual void Show(bool show) = 0;
};

// A console with one reference, drawing through a new 2D debug overlay; the callback
// (may be null) must outlive it. Null when the overlay cannot be made.
IConsole* ConsoleCreate(IConsoleCallback* callback);
