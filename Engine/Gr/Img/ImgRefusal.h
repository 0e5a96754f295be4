// Why no codec of the library reads a file: a short phrase for the loaders' Error
// lines, such as "progressive JPEG is not read", told from the file's own header.
#pragma once

#include "Core/Basics/Types.h"

// Writes the reason the library's codecs refuse the bytes into reason (at most chars,
// NUL included): a kind of file the library knows but does not read ("CMYK PSD is not
// read"), damaged data of a kind it reads ("the JPEG data is damaged or cut short"), or
// "not an image file the library reads"; under a CImgOwnRefusal in which a codec refused an
// image as too large to hold, that ("the image of 65535 x 65535 pixels is too large").
// Meant for bytes the loaders have refused.
void ImgRefusalReason(const void* data, u32 bytes, char* reason, unsigned chars);
