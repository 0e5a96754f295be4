// The raw writer ("raw"): the bytes of level 0 and nothing else; no header, no dims, no
// format. There is no reader. The call shape is the writer's of ImgCodec.h.
#pragma once

#include "Core/Basics/Coord.h"
#include "Core/Basics/Types.h"
#include "Engine/Gr/Img/ImgCodec.h"

// One level of any format but P 8 (the palette is ignored); a block format writes its
// level's whole blocks, so a level smaller than a block still writes one block.
u32 ImgRawWrite(const void* const* bits, const u32* palette, int format, const Coord2u& dims, u32 levels,
                ImgFileData* fileData);
