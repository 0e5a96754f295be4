// The `image` script module: image.Image, an image in memory that owns one image block
// (Engine/Gr/GrImage.h). Scripts create and load images, read and write pixels, sample,
// rescale, save, and pack variance-shadow-map depth into 8-bit images and back.
//
// Other modules make and read images through the helpers below only: PyImageWrap hands a
// block over to a new image.Image, PyImageGet reads an argument that is exactly an
// image.Image. No paletted image ever reaches scripts: the loaders convert to ARGB 8888.
#pragma once

#include <Python.h>

#include "Core/Basics/Coord.h"
#include "Core/Basics/Types.h"
#include "Engine/Gr/Img/ImgMem.h"

// The object behind an image.Image. An image with no pixels has width and height 0,
// format GR_FORMATS, no block and 0 levels.
struct PyImageObject {
    PyObject_HEAD
    i32 width;
    i32 height;
    int format;      // a GrFormat; GR_FORMATS when there are no pixels
    ImgBits bits;    // owned; freed with GrImageFree; null when there are no pixels
    u32 levels;      // mip levels held in the block
};

// The module's init function (script module table).
PyObject* PyImageInit();

// The wrap helper: a new image.Image that takes over bits, a block of format (not a
// paletted one), dims and levels made by GrImageAlloc or a decoder. The block is freed
// with the object; also when the object cannot be made, then null with the error set.
PyObject* PyImageWrap(ImgBits bits, int format, const Coord2u& dims, unsigned levels);

// The name of path's file type ("BMP", "JPEG", ...) when the writer its extension picks
// does not write images of format; null when it does, or the extension has no such limit.
const char* PyImageTypeRefusing(const wchar* path, int format);

// The size check of every script call that allocates an image block from sizes a script
// gave: true when a block of format, dims and levels (six faces of them when cube is set)
// stays within the image library's cap, so that allocating it cannot end the program;
// otherwise false with ValueError "<function>: a WxH image is too large".
bool PyImageCheckSize(int format, const Coord2u& dims, unsigned levels, const char* function, bool cube = false);

// The read helper: obj as an image.Image (exact type); otherwise null with TypeError
// "<function> expected a image.Image.". The block stays the object's.
PyImageObject* PyImageGet(PyObject* obj, const char* function);

// A new image.Image decoded from an image file held in memory (codec chosen by content),
// with all its levels (a PNG file: one level); a paletted file becomes ARGB 8888. The
// bytes are not kept. Null without an exception when the data does not decode; null
// with the error set only when the object cannot be made.
PyObject* PyImageFromMemory(unsigned bytes, const void* data);
