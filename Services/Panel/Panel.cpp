#include "Services/Panel/Panel.h"

#include <algorithm>

#include "Core/Basics/Assert.h"
#include "Services/Panel/PnWindow.h"

namespace {

const u32 s_colorSchemes[PANEL_COLOR_SCHEME_COUNT][PANEL_COLOR_COUNT] = {
    {0xFF1E1E1E, 0xFFFFFFFF, 0xFFFFFFFF, 0xFF000000, 0xFFFF0B34, 0xFFFFFFFF, 0xFF1E1E1E, 0xFF282828, 0xFF000000,
     0xFFFF0D36, 0xFF000000},
    {0xFF51493F, 0xFFC0C0C0, 0xFFFFFFFF, 0xFF141414, 0xFFFF9F40, 0xFF000000, 0xFFC8BAA8, 0xFF7C7061, 0xFFBAA992,
     0xFFFFFFFF, 0xFFBAA992},
    {0xFF335478, 0xFFC0C0C0, 0xFFFFFFFF, 0xFF141414, 0xFF26E3F8, 0xFF000000, 0xFFAEBCA9, 0xFF485743, 0xFF789070,
     0xFFFFFFFF, 0xFF789070},
    {0xFF4C4C4C, 0xFFC0C0C0, 0xFFFFFFFF, 0xFF141414, 0xFF7393A4, 0xFF000000, 0xFFDAD3B8, 0xFF7C7458, 0xFFBAAF85,
     0xFFFFFFFF, 0xFFBAAF85},
    {0xFF6E6E6E, 0xFFFFFFFF, 0xFFFFFFFF, 0xFF505050, 0xFFFF5B84, 0xFFFFFFFF, 0xFF6E6E6E, 0xFF787878, 0xFF505050,
     0xFFFF0000, 0xFF505050},
};

unsigned s_colorScheme = 2;
const u32* s_colors = s_colorSchemes[2];

void ShowScheme(unsigned scheme) {
    s_colorScheme = scheme;
    s_colors = s_colorSchemes[scheme % PANEL_COLOR_SCHEME_COUNT];
    PanelRepaintAll();
}

}  // namespace

void PanelSetColorScheme(unsigned scheme) { ShowScheme(scheme); }

void PanelNextColorScheme() { ShowScheme((s_colorScheme + 1) % PANEL_COLOR_SCHEME_COUNT); }

unsigned PanelGetColorScheme() { return s_colorScheme; }

const u32* PanelGetColorTable() { return s_colors; }

void PanelSetColorTable(const u32* colors) {
    if (!ASSERT(colors))
        return;
    s_colors = colors;
    PanelRepaintAll();
}

void PanelGetColor(u32* out, unsigned index) {
    if (!ASSERT(index < PANEL_COLOR_COUNT))
        return;
    *out = s_colors[index];
}

void PanelColorAdd(u32* out, u32 a, u32 b) {
    u32 sum = 0;
    for (int shift = 0; shift < 32; shift += 8)
        sum |= std::min<u32>((a >> shift & 0xFF) + (b >> shift & 0xFF), 255) << shift;
    *out = sum;
}

void PanelColorScale(u32* out, u32 color, unsigned num, unsigned den) {
    if (!ASSERT(den))
        return;
    u32 scaled = 0xFF000000;
    // Products are taken in 64 bits, so that a large factor clamps rather than wraps.
    for (int shift = 0; shift < 24; shift += 8)
        scaled |= u32(std::min<u64>(u64(color >> shift & 0xFF) * num / den, 255)) << shift;
    *out = scaled;
}
