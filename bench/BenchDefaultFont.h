// The built-in font for font benchmarks, with the texture and font code started.
#pragma once

#include "Engine/Gr/GrFont.h"
#include "Engine/Gr/GrTex.h"

struct BenchDefaultFont {
    BenchDefaultFont() {
        GrTextureStartup();
        GrFontStartup();
        handle = GrFontCreateDefault();
        font = IGrFontFromHandle(handle);
    }
    ~BenchDefaultFont() { HandleClose(handle); }

    HGrFont handle;
    CIGrFont* font;
};
