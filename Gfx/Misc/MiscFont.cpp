/*
 * Turns a system font into either a glyph sheet or an extruded mesh. Both paths convert the point
 * size to a pixel height, select the font into a memory DC and draw or build from that DC. The
 * results are then copied out of the GDI bitmap or D3DX mesh into blocks the caller owns.
 */
#include "Gfx/Misc/MiscFont.h"

#include <cstring>

#include "Core/Basics/BitMath.h"
#include "Engine/Gr/GrFvf.h"
#include "Engine/Gr/GrImage.h"
#include "Engine/Gr/Img/ImgFmt.h"
#include "Platform/D3dx9/Text/D3dx9Text.h"
#include "Platform/Gdi/Gdi.h"
#include "Tools/Services/PythonBindings/Mesh/MeshData.h"

using namespace Platform;

namespace {

constexpr int MISC_FONT_ROW_GAP = 4;

// The font of the request into the scope's DC, white text on black from the top left.
bool SelectFont(GdiDcScope* scope, const std::u16string& face, const MiscFontRequest& request) {
    // The negative height asks GDI for the em height rather than the cell height. The handle goes
    // straight into the scope, before the check.
    scope->font = CreateFontW(-request.height, 0, 0, 0, request.weight, request.italic, 0, 0, DEFAULT_CHARSET,
                              OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, VARIABLE_PITCH,
                              face.c_str());
    if (!scope->font || !scope->dc)
        return false;
    scope->oldFont = SelectObject(scope->dc, scope->font);
    SetTextColor(scope->dc, RGB(255, 255, 255));
    SetBkColor(scope->dc, RGB(0, 0, 0));
    SetTextAlign(scope->dc, TA_LEFT | TA_TOP);
    return true;
}

}  // namespace

MiscFontRequest MiscFontRequestOf(u32 pointSize, u32 flags, float scale) {
    // 12 points at scale 1 give 12 * 96 / 72 = 16 pixels. MulDiv rounds to nearest, so 11 points
    // give 15, while the scaled DPI is truncated first.
    return {MulDiv(int(pointSize), int(scale * float(MISC_FONT_DPI)), 72),
            flags & MISC_FONT_FLAG_BOLD ? FW_BOLD : FW_NORMAL, (flags & MISC_FONT_FLAG_ITALIC) != 0};
}

ImgBits MiscFontRasterize(const std::u16string& face, u32 pointSize, u32 flags, float scale, u32 width, u32 height,
                          const u16* characters, u32 count, Coord4f* rects, MiscFontFailure* failure) {
    GdiDcScope scope;
    BITMAPINFO info = {};
    // The negative height makes the section top-down, so its first row is the top of the sheet. At
    // 32 bits a pixel the rows have no padding, which lets the copy below run as one flat loop.
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), i32(width), -i32(height), 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* section = nullptr;
    if (width > 0x7FFFFFFF || height > 0x7FFFFFFF ||
        !(scope.bitmap = CreateDIBSection(scope.dc, &info, DIB_RGB_COLORS, &section, nullptr, 0))) {
        *failure = "bitmap";
        return nullptr;
    }
    scope.oldBitmap = SelectObject(scope.dc, scope.bitmap);
    if (!SelectFont(&scope, face, MiscFontRequestOf(pointSize, flags, scale))) {
        *failure = "font";
        return nullptr;
    }
    SetBkMode(scope.dc, OPAQUE);
    SIZE space = {};
    GetTextExtentPoint32W(scope.dc, u" ", 1, &space);
    const i64 spacing = BitMathCeilU(0.3f * float(space.cx));
    i64 x = spacing, y = 0;
    const float w = float(width), h = float(height);
    for (u32 i = 0; i < count; ++i) {
        const char16_t c = char16_t(characters[i]);
        SIZE size = {};
        GetTextExtentPoint32W(scope.dc, &c, 1, &size);
        // The right margin counts too: with width 64, spacing 2 and x 50, a character 12 wide just
        // fits and one 13 wide wraps. A character wider than the sheet still wraps once and is
        // then clipped.
        if (i64(width) < x + spacing + size.cx) {
            x = spacing;
            y += size.cy + MISC_FONT_ROW_GAP;
        }
        TextOutW(scope.dc, int(x), int(y), &c, 1);  // clipped to the sheet
        rects[i] = {float(x) / w, float(y) / h, float(x + size.cx) / w, float(y + size.cy) / h};
        x += size.cx + spacing;
    }
    ImgBits bits = GrImageAlloc(GR_FORMAT_ARGB_8888, {width, height}, 1, nullptr);
    if (!bits) {
        *failure = "bitmap";
        return nullptr;
    }
    const u32* drawn = static_cast<const u32*>(section);
    u32* out = static_cast<u32*>(bits[0]);
    const size_t pixels = size_t(width) * height;
    // White text on black leaves equal colour channels, so one byte is enough: 0x808080 becomes
    // 0x80FFFFFF.
    for (size_t p = 0; p < pixels; ++p)
        out[p] = (drawn[p] >> 16 & 0xFF) << 24 | 0xFFFFFF;  // the red byte is the coverage
    return bits;
}

MeshData* MiscFontMesh(const std::u16string& face, u32 pointSize, u32 flags, const std::u16string& text,
                       float deviation, float extrusion, MiscFontFailure* failure) {
    GdiDcScope scope;
    if (!SelectFont(&scope, face, MiscFontRequestOf(pointSize, flags, 1.0f))) {
        *failure = "font";
        return nullptr;
    }
    auto* mesh = new MeshData;
    mesh->fvf = GR_FVF_POSITION | GR_FVF_NORMAL;
    // Leaves before D3DX is asked for a mesh with no text; the format is already set by then.
    if (text.empty())
        return mesh;
    ID3DXMesh* built = nullptr;
    // The options are read only when creation succeeded. A mesh with 32-bit indices is refused
    // because the copy below takes two bytes an index.
    if (FAILED(D3DXCreateTextW(nullptr, scope.dc, text.c_str(), deviation, extrusion, &built, nullptr, nullptr)) ||
        (built->GetOptions() & D3DXMESH_32BIT)) {
        if (built)
            built->Release();
        delete mesh;
        *failure = "text mesh";
        return nullptr;
    }
    const u32 vertices = built->GetNumVertices(), faces = built->GetNumFaces();
    mesh->position.SetCount(vertices);
    mesh->normal.SetCount(vertices);
    mesh->index.SetCount(faces * 3);
    void* data = nullptr;
    built->LockVertexBuffer(0, &data);
    const u8* vertex = static_cast<const u8*>(data);
    // Each source vertex is 24 bytes, a 12-byte position followed by a 12-byte normal, split here
    // into two arrays.
    for (u32 v = 0; v < vertices; ++v, vertex += 24) {
        memcpy(&mesh->position[v], vertex, 12);
        memcpy(&mesh->normal[v], vertex + 12, 12);
    }
    built->UnlockVertexBuffer();
    built->LockIndexBuffer(0, &data);
    memcpy(mesh->index.Ptr(), data, size_t(faces) * 3 * sizeof(u16));
    built->UnlockIndexBuffer();
    // Released only after both buffers are unlocked; the returned mesh holds its own copies and
    // belongs to the caller.
    built->Release();
    return mesh;
}
