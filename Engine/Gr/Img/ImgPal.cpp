#include "Engine/Gr/Img/ImgPal.h"

#include <algorithm>

#include "Core/Basics/Assert.h"
#include "Core/Basics/BitMath.h"
#include "Engine/Gr/Img/ImgPalCube.h"
#include "Engine/Gr/Img/ImgPrec.h"

namespace {

constexpr u32 PAL_ALPHA_OPAQUE = 0xFF;
// Texels and source pixels of this alpha or more count as opaque.
constexpr u32 PAL_ALPHA_SOLID = 128;
constexpr u32 PAL_BLACK = 0xFF000000;

// The histogram: one counter per colour of 6 bits per channel, (r6 << 12) | (g6 << 6) | b6.
constexpr unsigned PAL_HISTOGRAM_BITS = 6;
constexpr unsigned PAL_HISTOGRAM_SIZE = 1u << (3 * PAL_HISTOGRAM_BITS);
constexpr unsigned PAL_HISTOGRAM_MASK = (1u << PAL_HISTOGRAM_BITS) - 1;

// The merge runs above PAL_MERGE_LIMIT records and never merges away the
// PAL_MERGE_KEEP most frequent; its first pass joins colours this near.
constexpr unsigned PAL_MERGE_LIMIT = 1024;
constexpr unsigned PAL_MERGE_KEEP = 512;
constexpr u32 PAL_MERGE_THRESHOLD = 16;

// The selection weighs at least this many records (all when there are fewer).
constexpr unsigned PAL_PICK_MIN_CANDIDATES = 16;

u32 Alpha(u32 color) { return color >> 24; }

// The record whose colour a cube node points at: the colour is the record's first field.
PalColor* RecordOf(const PalNode* node) { return reinterpret_cast<PalColor*>(const_cast<u32*>(node->color)); }

bool RecordBefore(const PalColor& a, const PalColor& b) {
    if (a.error != b.error)
        return a.error > b.error;
    if (a.count != b.count)
        return a.count > b.count;
    return a.color < b.color;
}

// ---- Inverse palette -------------------------------------------------------------------

// Gives every empty cell one node: the solid entry nearest to the cell's centre, the
// highest index among equally near ones.
void FillEmptyCells(CPalCube* cube, const CPalSqrTable& table, const u32* palette) {
    for (unsigned cell = PAL_CUBE_CELLS; cell-- > 0;) {
        if (cube->Head(cell))
            continue;
        unsigned red = cell / (PAL_CUBE_SIDE * PAL_CUBE_SIDE), green = cell / PAL_CUBE_SIDE % PAL_CUBE_SIDE,
                 blue = cell % PAL_CUBE_SIDE;
        PalRef centre(table, (red * 16 + 16) << 16 | (green * 16 + 16) << 8 | (blue * 16 + 16));
        const u32* nearest = nullptr;
        u32 nearestDist = PAL_NEAREST_UNSET;
        for (unsigned i = 0; i < IMG_PAL_ENTRIES; ++i) {
            if (Alpha(palette[i]) < PAL_ALPHA_SOLID)
                continue;
            u32 dist = centre.Dist(palette[i]);
            if (dist <= nearestDist) {
                nearestDist = dist;
                nearest = palette + i;
            }
        }
        if (nearest)
            cube->Prepend(cell, nearest);
    }
}

u8 LowestAlphaEntry(const u32* palette) {
    unsigned lowest = 0;
    for (unsigned i = 1; i < IMG_PAL_ENTRIES; ++i) {
        if (Alpha(palette[i]) < Alpha(palette[lowest]))
            lowest = i;
    }
    return static_cast<u8>(lowest);
}

}  // namespace

bool ImgPalHasAlpha(const u32* palette) {
    for (unsigned i = 0; i < IMG_PAL_ENTRIES; ++i) {
        if (Alpha(palette[i]) != PAL_ALPHA_OPAQUE)
            return true;
    }
    return false;
}

u8* ImgPalInverseCreate(const u32* palette) {
    CPalSqrTable table;
    CPalCube cube(IMG_PAL_ENTRIES);
    for (unsigned i = 0; i < IMG_PAL_ENTRIES; ++i) {
        if (Alpha(palette[i]) >= PAL_ALPHA_SOLID)
            ImgPalHomeCell(&cube, palette + i);
    }
    bool anySolid = cube.NodeCount() != 0;
    // Without a solid entry no colour has an entry to map to: the colour part is zeros.
    u8* inverse = static_cast<u8*>(MemAlloc(IMG_PAL_INVERSE_BYTES, !anySolid, __FILE__, __LINE__));
    if (anySolid) {
        FillEmptyCells(&cube, table, palette);
        // Hot: 65,536 colours, each against the short list of its home cell.
        for (unsigned r5 = 0; r5 < 32; ++r5) {
            u32 red = g_imgPrecTable[IMG_PREC_5_TO_8 + r5] << 16;
            for (unsigned g6 = 0; g6 < 64; ++g6) {
                u32 green = g_imgPrecTable[IMG_PREC_6_TO_8 + g6] << 8;
                for (unsigned b5 = 0; b5 < 32; ++b5) {
                    u32 color = red | green | g_imgPrecTable[IMG_PREC_5_TO_8 + b5];
                    PalRef ref(table, color);
                    const u32* nearest = nullptr;
                    u32 nearestDist = PAL_NEAREST_UNSET;
                    // Lists run newest first, so "<=" leaves the lowest index of equals.
                    for (const PalNode* node = cube.Head(CPalCube::HomeCell(color)); node; node = node->next) {
                        u32 dist = ref.Dist(*node->color);
                        if (dist <= nearestDist) {
                            nearestDist = dist;
                            nearest = node->color;
                        }
                    }
                    inverse[r5 << 11 | g6 << 5 | b5] = static_cast<u8>(nearest - palette);
                }
            }
        }
    }
    inverse[IMG_PAL_INVERSE_TRANSPARENT] = LowestAlphaEntry(palette);
    return inverse;
}

void ImgPalInverseFree(u8* inverse) {
    if (ASSERT(inverse))
        MemFree(inverse);
}

// ---- Quantiser stages ------------------------------------------------------------------

void ImgPalSort(PalColor* records, unsigned count) { std::sort(records, records + count, RecordBefore); }

void ImgPalHistogram(PalColorArray* records, u32 sourceCount, const u32* sourceColor, const u32* sourceWeight) {
    TFArray<u32> histogram;
    histogram.GrowCount(PAL_HISTOGRAM_SIZE, true);
    u32* counters = histogram.Ptr();
    const u32* reduce = g_imgPrecTable + IMG_PREC_8_TO_6;
    // Hot: once per source pixel.
    for (u32 i = 0; i < sourceCount; ++i) {
        u32 color = sourceColor[i];
        u32 weight = sourceWeight ? sourceWeight[i] : 1;
        if (Alpha(color) < PAL_ALPHA_SOLID || !weight)
            continue;
        counters[reduce[(color >> 16) & 0xFF] << 12 | reduce[(color >> 8) & 0xFF] << 6 | reduce[color & 0xFF]] +=
            weight;
    }
    const u32* expand = g_imgPrecTable + IMG_PREC_6_TO_8;
    for (unsigned index = 0; index < PAL_HISTOGRAM_SIZE; ++index) {
        if (!counters[index])
            continue;
        u32 color = PAL_BLACK | expand[index >> 12] << 16 | expand[(index >> 6) & PAL_HISTOGRAM_MASK] << 8 |
                    expand[index & PAL_HISTOGRAM_MASK];
        records->Add({color, 0, counters[index], PAL_NEAREST_UNSET, PAL_ERROR_UNSET, 0});
    }
}

void ImgPalReduce(PalColorArray* records, const CPalSqrTable& table, float quality) {
    unsigned count = records->Count();
    if (count <= PAL_MERGE_LIMIT)
        return;
    unsigned target = PAL_MERGE_LIMIT + BitMathRoundU(static_cast<float>(count - PAL_MERGE_LIMIT) * quality);
    PalColor* record = records->Ptr();
    // Nothing is chosen yet, so this is by count, most frequent first.
    ImgPalSort(record, count);
    CPalCube cube(count);
    for (unsigned i = 0; i < count; ++i)
        record[i].homeCell = ImgPalHomeCell(&cube, &record[i].color);

    unsigned remaining = count;
    u32 threshold = PAL_MERGE_THRESHOLD;
    for (;;) {
        u32 excess = PAL_NEAREST_UNSET;  // the smallest distance above threshold met
        for (unsigned i = count; i-- > PAL_MERGE_KEEP;) {
            PalColor& rare = record[i];
            if (!rare.count)
                continue;
            const PalNode* compare = cube.Head(rare.homeCell);
            if (!ASSERT(compare))
                continue;
            // The list runs in reverse sorted order: the last partner met is the most
            // frequent one within threshold.
            PalRef ref(table, rare.color);
            PalColor* partner = nullptr;
            for (; compare; compare = compare->next) {
                PalColor* other = RecordOf(compare);
                if (other == &rare || !other->count)
                    continue;
                u32 dist = ref.Dist(other->color);
                if (dist <= threshold)
                    partner = other;
                else if (dist < excess)
                    excess = dist;
            }
            if (partner) {
                partner->count += rare.count;
                rare.count = 0;
                --remaining;
            }
        }
        if (remaining <= target || excess == PAL_NEAREST_UNSET)
            break;
        threshold = excess;
    }

    // Each gap takes the last record.
    for (unsigned i = 0; i < records->Count();) {
        if ((*records)[i].count) {
            ++i;
            continue;
        }
        PalColor last = records->Pop();
        if (i < records->Count())
            (*records)[i] = last;
    }
}

void ImgPalAddColor(PalColorArray* records, const CPalSqrTable& table, u32 color) {
    PalRef ref(table, color);
    PalColor* record = records->Ptr();
    // Hot: every record, once per chosen colour.
    for (unsigned i = 0, count = records->Count(); i < count; ++i) {
        u32 dist = ref.Dist(record[i].color);
        if (dist < record[i].nearest) {
            record[i].nearest = dist;
            record[i].error = u64(record[i].count) * dist;
        }
    }
}

u32 ImgPalPick(PalColorArray* records, const CPalSqrTable& table, float quality) {
    unsigned count = records->Count();
    if (!count)
        return PAL_BLACK;
    PalColor* record = records->Ptr();
    ImgPalSort(record, count);
    // Nothing chosen yet: the most frequent colour.
    if (record[0].nearest == PAL_NEAREST_UNSET)
        return record[0].color;

    unsigned considered = BitMathRoundU(static_cast<float>(count) * quality);
    considered = std::min(std::max(considered, PAL_PICK_MIN_CANDIDATES), count);
    u64 suffix = 0;
    for (unsigned i = considered; i-- > 0;) {
        suffix += record[i].error;
        record[i].suffix = suffix;
    }

    // Hot: quadratic in the considered records, cut short once a candidate cannot win.
    u64 best = 0;
    unsigned chosen = 0;
    for (unsigned c = 0; c < considered; ++c) {
        PalRef ref(table, record[c].color);
        u64 gain = 0;
        for (unsigned j = 0; j < considered; ++j) {
            if (record[j].suffix + gain <= best)
                break;
            u32 dist = ref.Dist(record[j].color);
            if (dist < record[j].nearest)
                gain += record[j].error - u64(record[j].count) * dist;
        }
        if (gain > best) {
            best = gain;
            chosen = c;
        }
    }
    return record[chosen].color;
}

void ImgPalQuantize(const ImgPalQuantizeParams& params) {
    if (!ASSERT(params.sourceColor || !params.sourceCount) || !ASSERT(params.result || !params.resultCount))
        return;
    if (!ASSERT(params.existingColor || !params.existingCount))
        return;
    CPalSqrTable table;
    PalColorArray records;
    records.SetGrowStep(PAL_RECORD_GROW_STEP);
    ImgPalHistogram(&records, params.sourceCount, params.sourceColor, params.sourceWeight);
    ImgPalReduce(&records, table, params.quality);
    for (u32 i = 0; i < params.existingCount; ++i)
        ImgPalAddColor(&records, table, params.existingColor[i]);
    for (u32 slot = 0; slot < params.resultCount; ++slot) {
        params.result[slot] = ImgPalPick(&records, table, params.quality);
        ImgPalAddColor(&records, table, params.result[slot]);
    }
}
