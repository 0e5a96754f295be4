// The webcam: capture from the first video capture device (Platform/VideoCapture) into one
// frame buffer, from which scripts take the newest frame. The capture thread stores each
// frame bottom row first, 3 bytes per pixel, under the frame lock and raises the ready
// flag; WebcamGetFrame copies it out under the same lock and lowers the flag.
#pragma once

#include "Core/Basics/Coord.h"
#include "Core/Basics/Types.h"

// Starts capture at size (a capture that runs is stopped first); false when there is no
// device ("No video capture device!" is logged) or it cannot capture.
bool WebcamStart(const Coord2u& size);
// Stops capture, waiting for the capture thread; a frame not yet taken stays.
void WebcamStop();
// Copies the newest frame, when one arrived since the last copy, top row first into an
// image of dims (at least the capture size) whose pixels are pixelBytes (3 or 4) bytes,
// rows dims.x x pixelBytes bytes apart. A 4-byte pixel gets alpha 0xFF. Of a frame whose
// size differs from the capture size only the part both have is copied. False when no
// new frame was there (the image is left as it was).
bool WebcamGetFrame(const Coord2u& dims, u32 pixelBytes, u8* pixels);
bool WebcamIsFrameReady();
// The size asked for by the last start.
Coord2u WebcamGetSize();
