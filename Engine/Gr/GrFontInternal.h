// State the font files share: the glyph cache and its unused glyphs (GrFontCache.cpp),
// and the frame time the cache writes at each end of frame and the font lookups and the
// text layout read.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Collections/List.h"
#include "Engine/Gr/GrFontCache.h"

extern CIGrFontCache* g_fontCache;
// Cached glyphs whose use count dropped to 0 since the last end of frame.
extern TList<GrFontCachedGlyph> g_unusedGlyphs;
// Milliseconds at the last end of frame; ranges are stamped with it when used.
extern u32 g_fontFrameTime;
