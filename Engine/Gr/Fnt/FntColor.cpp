/*
 * Turns a pixel format, a colour and four coverage levels into lookup tables of finished pixels,
 * and caches them so that equal requests share one build. Startup and the pixel callback must both
 * come before the first request. A request finds or builds an entry and resets its age, while
 * purges raise the age and free entries left unused too long. The returned pointer leads into the
 * entry itself, so it is valid only until that entry is freed.
 */
#include "Engine/Gr/Fnt/FntColor.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

#include "Core/Basics/Assert.h"
#include "Core/Collections/Hash.h"
#include "Core/Standalone/Startup.h"

namespace {

// The 12 key bytes: format, colour (byte 0 blue ... byte 3 alpha), levels 0 - 3.
class CFntColorKey {
public:
    CFntColorKey() = default;
    CFntColorKey(u32 format, u32 color, const u8* levels01, const u8* levels23) : m_format(format), m_color(color) {
        m_levels[0] = levels01[0];
        m_levels[1] = levels01[1];
        m_levels[2] = levels23[0];
        m_levels[3] = levels23[1];
    }

    // The format plus the sum of the eight colour and level bytes.
    u32 GetHash() const {
        // Adding bytes ignores their order, so colours with swapped channels share a hash and
        // operator== has to tell them apart.
        u32 hash = m_format;
        for (u32 shift = 0; shift < 32; shift += 8)
            hash += (m_color >> shift) & 0xFF;
        for (u8 level : m_levels)
            hash += level;
        return hash;
    }
    bool operator==(const CFntColorKey& other) const {
        return m_format == other.m_format && m_color == other.m_color &&
               !memcmp(m_levels, other.m_levels, sizeof(m_levels));
    }

    u32 m_format = 0;
    u32 m_color = 0;
    u8 m_levels[4] = {};
};

// One heap block per ramp (17,408 bytes of tables).
struct FntColorEntry : CFntColorKey {
    u32 m_ramp[FONT_RAMP_ENTRIES];
    u32 m_unused;  // ageing purges since the last request
    THashLink<FntColorEntry> m_hashLink;
};

using FntColorTable = THash<FntColorEntry, CFntColorKey>;

FntColorTable* s_table;
FntColorPixelCallback s_pixelCallback;

u32 Channel(u32 color, u32 index) { return (color >> (8 * index)) & 0xFF; }

// Channel index order: 0 blue, 1 green, 2 red.
constexpr u32 FONT_COLOR_CHANNELS = 3;

// Nothing is masked here, so alpha and each channel must already be at most 255.
u32 PackArgb(u32 alpha, const u32 col[FONT_COLOR_CHANNELS]) {
    return alpha << 24 | col[2] << 16 | col[1] << 8 | col[0];
}

// Fills entry->m_ramp from its key. All arithmetic is unsigned and truncating; every
// interpolation runs strictly inside its interval, so no denominator is 0.
void BuildRamp(FntColorEntry* entry, FntColorPixelCallback callback) {
    const u32 l0 = entry->m_levels[0], l1 = entry->m_levels[1];
    const u32 l2 = entry->m_levels[2], l3 = entry->m_levels[3];
    const u32 alpha = Channel(entry->m_color, 3);
    // Fonts keep level 2 at 1 or above; a level 2 of 0 passed directly counts as 1.
    const u32 darkDivisor = std::max<u32>(l2, 1);

    u32 c[FONT_COLOR_CHANNELS], dark[FONT_COLOR_CHANNELS], bright[FONT_COLOR_CHANNELS];
    for (u32 ch = 0; ch < FONT_COLOR_CHANNELS; ++ch)
        c[ch] = Channel(entry->m_color, ch);
    for (u32 ch = 0; ch < FONT_COLOR_CHANNELS; ++ch) {
        // Capping l1 at the divisor keeps dark at or below c, so c - dark can't wrap later. With c
        // = 200, l1 = 64 and l2 = 128, dark is 100.
        dark[ch] = c[ch] * std::min<u32>(l1, darkDivisor) / darkDivisor;
        u32 others = std::max<u32>(c[(ch + 1) % 3], c[(ch + 2) % 3]);
        // A grey of 100 gives (500 + 100) / 3 = 200; bright is never below c, so bright - c can't
        // wrap either.
        bright[ch] = std::min<u32>(255, (5 * c[ch] + others) / 3);
    }

    u32 a[FONT_RAMP_SIZE];
    u32 col[FONT_RAMP_SIZE][FONT_COLOR_CHANNELS];
    for (u32 v = 0; v < FONT_RAMP_SIZE; ++v) {
        // If l1 is not above l0, the middle case is never reached and alpha jumps straight from 0
        // to full.
        if (v <= l0)
            a[v] = 0;
        else if (v < l1)
            a[v] = alpha * (v - l0) / (l1 - l0);
        else
            a[v] = alpha;
        for (u32 ch = 0; ch < FONT_COLOR_CHANNELS; ++ch) {
            u32 value;
            // With dark 100, c 200, l1 64 and l2 128, v = 96 gives 100 + 100 * 32 / 64 = 150.
            if (v <= l2)
                value = v <= l1 ? dark[ch] : dark[ch] + (c[ch] - dark[ch]) * (v - l1) / (l2 - l1);
            else
                value = v < l3 ? c[ch] + (bright[ch] - c[ch]) * (v - l2) / (l3 - l2) : bright[ch];
            col[v][ch] = value;
        }
        entry->m_ramp[FONT_RAMP_NORMAL + v] = callback(entry->m_format, PackArgb(a[v], col[v]));
    }

    for (u32 j = 0; j < FONT_RAMP_TABLES - 1; ++j) {
        // Each blended table assumes black with this alpha already lies underneath, and holds the
        // single pixel that equals the text drawn over it.
        const u32 black = a[16 * j];
        u32* table = entry->m_ramp + FONT_RAMP_BLENDED_BLACK + j * FONT_RAMP_SIZE;
        for (u32 v = 0; v < FONT_RAMP_SIZE; ++v) {
            // With black = 128 and a[v] = 128, blended is 255 - 63 = 192, and a channel of 200
            // becomes 128 * 200 / 192 = 133. Since blended is at least a[v], mixed never exceeds
            // the original channel.
            u32 blended = 255 - (255 - black) * (255 - a[v]) / 255;
            u32 mixed[FONT_COLOR_CHANNELS];
            // Blended is 0 only when both layers are fully transparent; the colour is then kept as
            // it is, which avoids dividing by 0.
            for (u32 ch = 0; ch < FONT_COLOR_CHANNELS; ++ch)
                mixed[ch] = blended ? a[v] * col[v][ch] / blended : col[v][ch];
            table[v] = callback(entry->m_format, PackArgb(blended, mixed));
        }
    }
    // Table 0 has black = a[0], which is 0 for every l0, so blending changes nothing and it must
    // match the normal table.
    for (u32 v = 0; v < FONT_RAMP_SIZE; ++v)
        ASSERT(entry->m_ramp[FONT_RAMP_BLENDED_BLACK + v] == entry->m_ramp[FONT_RAMP_NORMAL + v]);
    entry->m_unused = 0;
}

void FreeEntry(FntColorEntry* entry) {
    // The entry leaves the table while its link is still alive. It was built by placement new in a
    // MEM_ALLOC block, so it needs an explicit destructor call and MemFree, not delete.
    s_table->Remove(entry);
    entry->~FntColorEntry();
    MemFree(entry);
}

void FntColorShutdown() {
    // Entries must go first, because freeing them uses s_table.
    FntColorPurge(1);
    delete s_table;
    s_table = nullptr;
}

}  // namespace

void FntColorStartup() {
    // A repeated call returns here, so the shutdown is not pushed twice.
    if (s_table)
        return;
    s_table = new FntColorTable;
    s_table->Initialize(HASH_LINK_OFFSET(FntColorEntry, m_hashLink), 0);
    ProcessExitPush(FntColorShutdown);
}

void FntColorSetPixelCallback(FntColorPixelCallback callback) { s_pixelCallback = callback; }

const u32* FntColorGetRamp(u32 format, const u32* color, const u8* levels01, const u8* levels23) {
    if (!ASSERT(s_table) || !ASSERT(s_pixelCallback))
        return nullptr;
    CFntColorKey key(format, *color, levels01, levels23);
    FntColorEntry* entry = s_table->Find(key);
    if (!entry) {
        void* block = MEM_ALLOC(sizeof(FntColorEntry));
        entry = new (block) FntColorEntry;
        // Only the key part is assigned; BuildRamp reads it to fill the rest, so this must come
        // before the call.
        static_cast<CFntColorKey&>(*entry) = key;
        BuildRamp(entry, s_pixelCallback);
        s_table->Insert(entry, key.GetHash());
    }
    entry->m_unused = 0;
    return entry->m_ramp;
}

void FntColorPurge(u32 freeAll) {
    if (!s_table)
        return;
    FntColorEntry* next;
    for (FntColorEntry* entry = s_table->Head(); entry; entry = next) {
        // The successor is fetched first because FreeEntry may destroy the entry that links to it.
        next = s_table->Next(entry);
        // An entry survives FONT_RAMP_PURGE_FRAMES ageing purges after its last request and is
        // freed by the next one; freeAll skips the count.
        if (freeAll || ++entry->m_unused > FONT_RAMP_PURGE_FRAMES)
            FreeEntry(entry);
    }
}

u32 FntColorGetRampCount() {
    u32 count = 0;
    if (s_table)
        for (FntColorEntry* entry = s_table->Head(); entry; entry = s_table->Next(entry))
            ++count;
    return count;
}
