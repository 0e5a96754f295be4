// PNG files written in memory with libpng, for tests that decode them: any colour type,
// bit depth, palette, tRNS and interlacing, from rows as libpng lays them out.
#pragma once

#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

struct D3dx9PngFile {
    uint32_t width = 4, height = 4;
    int colorType = PNG_COLOR_TYPE_RGBA;
    int depth = 8;
    bool interlaced = false;
    std::vector<uint8_t> rows;         // height rows of packed samples, 16-bit big-endian
    std::vector<png_color> palette;    // PNG_COLOR_TYPE_PALETTE
    std::vector<uint8_t> paletteAlpha;  // tRNS of a palette
};

inline std::string D3dx9PngEncode(const D3dx9PngFile& file) {
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t size) {
            static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<const char*>(data), size);
        },
        nullptr);
    png_set_IHDR(png, info, file.width, file.height, file.depth, file.colorType,
                 file.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!file.palette.empty())
        png_set_PLTE(png, info, file.palette.data(), int(file.palette.size()));
    if (!file.paletteAlpha.empty())
        png_set_tRNS(png, info, file.paletteAlpha.data(), int(file.paletteAlpha.size()), nullptr);
    png_write_info(png, info);
    const size_t rowBytes = file.rows.size() / file.height;
    std::vector<png_bytep> rows(file.height);
    for (uint32_t y = 0; y < file.height; ++y)
        rows[y] = const_cast<png_bytep>(file.rows.data() + y * rowBytes);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// The 4 x 4 test files and the ARGB pixels each must decode to, row by row. Expected
// values are worked out here from the PNG rules (n-bit grey v is v * 255 / (2^n - 1);
// 16-bit samples written as 0xXYXY are 0xXY in 8 bits), not read from the decoder.
struct D3dx9PngCase {
    const char* name;
    D3dx9PngFile file;
    std::vector<uint32_t> argb;
};

inline std::vector<D3dx9PngCase> D3dx9PngCases() {
    std::vector<D3dx9PngCase> cases;
    auto argb = [](uint32_t a, uint32_t r, uint32_t g, uint32_t b) { return a << 24 | r << 16 | g << 8 | b; };
    {
        D3dx9PngCase c{"rgba8", {}, {}};
        for (uint32_t i = 0; i < 16; ++i) {
            uint8_t r = uint8_t(i * 16), g = uint8_t(255 - i * 16), b = uint8_t(i * 3), a = uint8_t(i * 17);
            c.file.rows.insert(c.file.rows.end(), {r, g, b, a});
            c.argb.push_back(argb(a, r, g, b));
        }
        cases.push_back(c);
    }
    {
        D3dx9PngCase c{"grey8", {}, {}};
        c.file.colorType = PNG_COLOR_TYPE_GRAY;
        for (uint32_t i = 0; i < 16; ++i) {
            c.file.rows.push_back(uint8_t(i * 17));
            c.argb.push_back(argb(255, i * 17, i * 17, i * 17));
        }
        cases.push_back(c);
    }
    {
        // 2-bit grey, four pixels a byte, the first in the high bits.
        D3dx9PngCase c{"grey2", {}, {}};
        c.file.colorType = PNG_COLOR_TYPE_GRAY;
        c.file.depth = 2;
        for (uint32_t y = 0; y < 4; ++y) {
            c.file.rows.push_back(uint8_t(0b00011011 ^ (y * 0b01010101)));
            for (uint32_t x = 0; x < 4; ++x) {
                uint32_t v = ((0b00011011 ^ (y * 0b01010101)) >> (6 - 2 * x)) & 3;
                c.argb.push_back(argb(255, v * 85, v * 85, v * 85));
            }
        }
        cases.push_back(c);
    }
    {
        // 4-bit palette of 16 colours; tRNS gives the first three alpha 0, 100 and 200.
        D3dx9PngCase c{"palette4-trns", {}, {}};
        c.file.colorType = PNG_COLOR_TYPE_PALETTE;
        c.file.depth = 4;
        for (uint32_t k = 0; k < 16; ++k)
            c.file.palette.push_back({uint8_t(k * 15), uint8_t(k * 7), uint8_t(255 - k * 11)});
        c.file.paletteAlpha = {0, 100, 200};
        for (uint32_t y = 0; y < 4; ++y) {
            for (uint32_t x = 0; x < 4; x += 2) {
                uint32_t k0 = (y * 5 + x) & 15, k1 = (y * 5 + x + 1) & 15;
                c.file.rows.push_back(uint8_t(k0 << 4 | k1));
            }
            for (uint32_t x = 0; x < 4; ++x) {
                uint32_t k = (y * 5 + x) & 15;
                uint32_t a = k < 3 ? c.file.paletteAlpha[k] : 255;
                c.argb.push_back(argb(a, k * 15, k * 7, 255 - k * 11));
            }
        }
        cases.push_back(c);
    }
    {
        D3dx9PngCase c{"rgb16", {}, {}};
        c.file.colorType = PNG_COLOR_TYPE_RGB;
        c.file.depth = 16;
        for (uint32_t i = 0; i < 16; ++i) {
            uint8_t r = uint8_t(i * 16 + 3), g = uint8_t(0xFF - i), b = uint8_t(i * 9);
            c.file.rows.insert(c.file.rows.end(), {r, r, g, g, b, b});
            c.argb.push_back(argb(255, r, g, b));
        }
        cases.push_back(c);
    }
    {
        D3dx9PngCase c{"grey-alpha16", {}, {}};
        c.file.colorType = PNG_COLOR_TYPE_GRAY_ALPHA;
        c.file.depth = 16;
        for (uint32_t i = 0; i < 16; ++i) {
            uint8_t v = uint8_t(i * 13), a = uint8_t(250 - i * 10);
            c.file.rows.insert(c.file.rows.end(), {v, v, a, a});
            c.argb.push_back(argb(a, v, v, v));
        }
        cases.push_back(c);
    }
    {
        // Adam7 spreads a 4 x 4 image over six passes.
        D3dx9PngCase c{"rgb8-interlaced", {}, {}};
        c.file.colorType = PNG_COLOR_TYPE_RGB;
        c.file.interlaced = true;
        for (uint32_t i = 0; i < 16; ++i) {
            uint8_t r = uint8_t(i * 11), g = uint8_t(i * 5 + 40), b = uint8_t(200 - i * 12);
            c.file.rows.insert(c.file.rows.end(), {r, g, b});
            c.argb.push_back(argb(255, r, g, b));
        }
        cases.push_back(c);
    }
    return cases;
}
