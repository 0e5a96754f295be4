// The video reader: frames of the first video stream of an AVI file, decoded to 24-bit
// pixels. Reached through handles of type "HVideo" (Services/Handle/Handle.h); closing the
// last handle frees the reader. Script thread; not locked.
#pragma once

#include "Core/Basics/Coord.h"
#include "Core/Basics/Types.h"
#include "Services/Handle/Handle.h"

// A new reader of the file. A file that cannot be read (missing, a folder, empty,
// truncated or otherwise damaged, not AVI, without a video stream) or whose frames are in
// a format the decoder does not read is logged at severity Error with the reason, and
// still gives a reader: one without frames, of length 0 and dims (0, 0).
Handle VideoCreate(const wchar* path);
// Width and height of the frames; (0, 0) without frames.
Coord2u VideoGetDims(Handle video);
// The pixels of the frame shown at that time: bottom row first, blue-green-red, each row
// padded to a multiple of 4 bytes (VideoGetStride). Valid until the next call; null when
// the reader has no frames, for times outside 0 ... length (and NaN), and for a frame
// that cannot be read or is shorter than its format says.
const u8* VideoGetFrame(Handle video, float seconds);
u32 VideoGetStride(Handle video);
// Seconds: the time of the frame after the last one.
float VideoGetLength(Handle video);
