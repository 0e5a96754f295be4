// Inside the palette component (ImgPal): the squared-difference table, the colour cube
// that limits every nearest-colour search to one cell, and the quantiser's records and
// stages. Only the image library's own files and its tests include this.
//
// Colour cube: 15 x 15 x 15 cells. Cell (i, j, k) (red i, green j, blue k, each 0...14)
// has index i * 225 + j * 15 + k and covers channel values 16i ... 16i + 31 in red, and
// likewise in green and blue, so neighbouring cells overlap by half and a colour lies in
// up to 8 of them. Each cell heads a singly linked list of nodes that point at colours;
// inserting prepends, so a list holds its colours newest first. A colour's home cell is
// the covering cell whose range is most nearly centred on it, per channel
// h(v) = min(14, max(0, ((v + 8) >> 4) - 1)); the home cell always covers the colour.
//
// All nodes come from one array whose capacity is fixed when the cube is built, so node
// addresses never move. One thread at a time; nothing here is stored.
#pragma once

#include <cstddef>

#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"

// ---- Squared differences ---------------------------------------------------------------
constexpr unsigned PAL_SQR_TABLE_SIZE = 65536;

// Entry i * 256 + j = (i - j)^2 for 8-bit values i and j.
class CPalSqrTable {
public:
    CPalSqrTable();
    // The 256 squared differences to value.
    const u32* Row(unsigned value) const { return m_table.Ptr() + value * 256; }

private:
    TFArray<u32> m_table;
};

// A reference colour: the distance (squared, red, green and blue weighted equally, alpha
// ignored) of any ARGB colour to it costs three lookups.
struct PalRef {
    PalRef(const CPalSqrTable& table, u32 color)
        : blue(table.Row(color & 0xFF)), green(table.Row((color >> 8) & 0xFF)), red(table.Row((color >> 16) & 0xFF)) {}
    u32 Dist(u32 color) const { return blue[color & 0xFF] + green[(color >> 8) & 0xFF] + red[(color >> 16) & 0xFF]; }

    const u32* blue;
    const u32* green;
    const u32* red;
};

// ---- Colour cube -----------------------------------------------------------------------
constexpr unsigned PAL_CUBE_SIDE = 15;
constexpr unsigned PAL_CUBE_CELLS = PAL_CUBE_SIDE * PAL_CUBE_SIDE * PAL_CUBE_SIDE;
// Node room per colour inserted, beyond one node per cell.
constexpr unsigned PAL_CUBE_NODES_PER_COLOR = 8;

struct PalNode {
    const u32* color;  // the colour the node stands for, owned by the caller
    PalNode* next;     // null at the end of a cell's list
};

class CPalCube {
public:
    // Room for PAL_CUBE_CELLS + PAL_CUBE_NODES_PER_COLOR x colorCount nodes; every cell
    // empty.
    explicit CPalCube(unsigned colorCount);

    // The home cell of an ARGB colour.
    static unsigned HomeCell(u32 color);
    static unsigned CellIndex(unsigned red, unsigned green, unsigned blue) {
        return (red * PAL_CUBE_SIDE + green) * PAL_CUBE_SIDE + blue;
    }

    // The newest node of a cell; null when the cell holds no colour.
    const PalNode* Head(unsigned cell) const { return m_heads[cell]; }
    // Prepends a node for color to one cell. The colour must outlive the cube.
    void Prepend(unsigned cell, const u32* color);
    unsigned NodeCount() const { return m_nodes.Count(); }
    unsigned NodeCapacity() const { return m_nodes.Alloc(); }

private:
    TFArray<PalNode*> m_heads;
    TFArray<PalNode> m_nodes;
};

// Inserts a colour into every cell that covers it (red outermost, blue innermost) and
// returns its home cell.
unsigned ImgPalHomeCell(CPalCube* cube, const u32* color);

// ---- Quantiser -------------------------------------------------------------------------
constexpr u32 PAL_NEAREST_UNSET = 0xFFFFFFFF;
constexpr u64 PAL_ERROR_UNSET = ~u64(0);
constexpr unsigned PAL_RECORD_GROW_STEP = 8;

// One distinct colour of the source, 32 bytes.
struct PalColor {
    u32 color;     // ARGB, alpha 255; first, so a cube node's colour pointer is the record's
    u32 homeCell;  // set by the merge only
    u32 count;     // summed weight of the source pixels of this colour
    u32 nearest;   // squared distance to the nearest colour chosen so far, or PAL_NEAREST_UNSET
    u64 error;     // count x nearest, or PAL_ERROR_UNSET while nothing is chosen
    u64 suffix;    // scratch of the selection
};
static_assert(sizeof(PalColor) == 32);
static_assert(offsetof(PalColor, color) == 0 && offsetof(PalColor, homeCell) == 4 &&
              offsetof(PalColor, count) == 8 && offsetof(PalColor, nearest) == 12 &&
              offsetof(PalColor, error) == 16 && offsetof(PalColor, suffix) == 24);

using PalColorArray = TFArray<PalColor>;

// The record order: larger error first, then larger count, then the smaller colour value,
// a total order since no two records share a colour. Sorted in place.
void ImgPalSort(PalColor* records, unsigned count);

// Appends one record per 18-bit colour (6 bits per channel) that the source holds, in
// increasing colour order. A pixel counts when its alpha is 128 or more and its weight
// (1 when weights is null) is not 0.
void ImgPalHistogram(PalColorArray* records, u32 sourceCount, const u32* sourceColor, const u32* sourceWeight);

// Above 1024 records, merges rare records into a more frequent near one until
// 1024 + (count - 1024) x quality remain or no record has a partner in its home cell;
// the 512 most frequent are never merged away. Record order is not kept.
void ImgPalReduce(PalColorArray* records, const CPalSqrTable& table, float quality);

// Counts color as chosen: every record's nearest and error drop to it where it is nearer.
void ImgPalAddColor(PalColorArray* records, const CPalSqrTable& table, u32 color);

// The next colour to choose: the one whose choice lowers the total error of the
// considered records most (opaque black without records). Sorts the records.
u32 ImgPalPick(PalColorArray* records, const CPalSqrTable& table, float quality);
