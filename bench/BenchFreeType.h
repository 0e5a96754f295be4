// The anchor of the font benchmarks: DejaVu Sans opened through FreeType at the pixel
// size the default glyph set was made from.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H

#include "Engine/Gr/Fnt/FntDefault.h"

struct BenchFreeTypeFace {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    // False when FreeType or the face is missing: the benchmark skips with that error.
    bool Open() {
        if (FT_Init_FreeType(&library) ||
            FT_New_Face(library, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 0, &face))
            return false;
        FT_Set_Pixel_Sizes(face, 0, FONT_DEFAULT_PIXEL_SIZE);
        return true;
    }
    ~BenchFreeTypeFace() {
        if (face)
            FT_Done_Face(face);
        if (library)
            FT_Done_FreeType(library);
    }
};

// The skip message of a benchmark whose face did not open.
constexpr const char* BENCH_FREETYPE_MISSING = "DejaVu Sans is not installed";
