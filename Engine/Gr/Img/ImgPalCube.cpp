#include "Engine/Gr/Img/ImgPalCube.h"

#include "Core/Basics/Assert.h"

namespace {

constexpr unsigned CUBE_LAST = PAL_CUBE_SIDE - 1;

// The first and last cell index, along one channel, of the cells covering value.
unsigned FirstCoveringCell(unsigned value) { return value >> 4 ? (value >> 4) - 1 : 0; }
unsigned LastCoveringCell(unsigned value) { return value >> 4 < CUBE_LAST ? value >> 4 : CUBE_LAST; }

// The covering cell most nearly centred on value.
unsigned HomeCellOf(unsigned value) {
    unsigned above = (value + 8) >> 4;
    if (!above)
        return 0;
    return above - 1 < CUBE_LAST ? above - 1 : CUBE_LAST;
}

}  // namespace

CPalSqrTable::CPalSqrTable() : m_table(PAL_SQR_TABLE_SIZE) {
    u32* entry = m_table.Ptr();
    for (int i = 0; i < 256; ++i) {
        for (int j = 0; j < 256; ++j)
            *entry++ = static_cast<u32>((i - j) * (i - j));
    }
}

CPalCube::CPalCube(unsigned colorCount) : m_heads(PAL_CUBE_CELLS) {
    MemZero(m_heads.Ptr(), m_heads.Bytes());
    m_nodes.Realloc(PAL_CUBE_CELLS + PAL_CUBE_NODES_PER_COLOR * colorCount, 0);
}

unsigned CPalCube::HomeCell(u32 color) {
    return CellIndex(HomeCellOf((color >> 16) & 0xFF), HomeCellOf((color >> 8) & 0xFF), HomeCellOf(color & 0xFF));
}

void CPalCube::Prepend(unsigned cell, const u32* color) {
    // The capacity covers every insertion the cube was built for; growing would move
    // the nodes that the lists point at.
    if (!ASSERT(m_nodes.Count() < m_nodes.Alloc()))
        return;
    PalNode* node = m_nodes.Extend(1);
    node->color = color;
    node->next = m_heads[cell];
    m_heads[cell] = node;
}

unsigned ImgPalHomeCell(CPalCube* cube, const u32* color) {
    unsigned red = (*color >> 16) & 0xFF, green = (*color >> 8) & 0xFF, blue = *color & 0xFF;
    for (unsigned i = FirstCoveringCell(red); i <= LastCoveringCell(red); ++i) {
        for (unsigned j = FirstCoveringCell(green); j <= LastCoveringCell(green); ++j) {
            for (unsigned k = FirstCoveringCell(blue); k <= LastCoveringCell(blue); ++k)
                cube->Prepend(CPalCube::CellIndex(i, j, k), color);
        }
    }
    return CPalCube::HomeCell(*color);
}
