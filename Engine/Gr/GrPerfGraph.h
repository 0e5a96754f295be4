// Performance graphs: one chart of the performance overlay each. A graph has a title,
// named and coloured series over a value range, and up to 32 named toggles that the
// overlay's keys flip and the core reads back. The core pushes one sample per series at
// a time; the back end draws the history and learns the rest through
// DdiPerfGraphGetInfo. Every device owns three graphs (GrDevice.h).
//
// A graph is an id object of type DDI_ID_PERF_GRAPH, reference counted: its handle
// ("HGrPerfGraph", key "grpg"), its owner, and a device that carries an update of it
// to the back end, until that device's next flush ends.
//
// Render thread only; nothing is locked.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"
#include "Engine/Gr/GrInt.h"
#include "Services/Handle/Handle.h"

HANDLE_DECLARE(HGrPerfGraph);
constexpr u32 GR_PERF_GRAPH_KEY = HandleKey("grpg");
constexpr u32 GR_PERF_GRAPH_MAX_TOGGLES = 32;

// What a graph is made from; every text and array is copied.
struct GrPerfGraphDesc {
    const wchar* title;
    u32 seriesCount;                  // at least 1
    const wchar* const* seriesNames;  // seriesCount texts
    const u32* seriesColors;          // seriesCount ARGB values
    float rangeMin, rangeMax;         // the values the chart spans
    u32 toggleCount;                  // 0 .. GR_PERF_GRAPH_MAX_TOGGLES
    const wchar* const* toggleNames;  // toggleCount texts (may be null when 0)
};

class CIGrPerfGraph : public CIGrIdObject {
public:
    // desc must have passed IGrPerfGraphCheck.
    explicit CIGrPerfGraph(const GrPerfGraphDesc& desc);
    // Frees the texts and arrays; the id's release makes back ends drop their copy.
    ~CIGrPerfGraph() override;

    wchar* m_title;
    TFArray<wchar*> m_seriesNames;
    TFArray<u32> m_seriesColors;
    float m_range[2];  // minimum, maximum
    TFArray<wchar*> m_toggleNames;
    u32 m_toggles;              // one bit per toggle; all 32 set at creation
    TFArray<float> m_samples;   // the last sample handed to the back end, one per series
};

// ---- Scripts and engine code -----------------------------------------------------
// A graph behind a new handle; null with an Error line "GrPerfGraphCreate: <check>"
// for a missing title, no series, missing names or colours, or more than 32 toggles.
HGrPerfGraph GrPerfGraphCreate(const GrPerfGraphDesc& desc);
// Copies one float per series and queues the update for the active device's back end,
// which reads the samples during that device's next flush (a second update before it
// replaces the first). False with an Error line for a bad handle, no samples or no
// active device (the samples are then not taken).
bool GrPerfGraphUpdate(HGrPerfGraph graph, const float* samples);
// The toggle bits; 0 with an Error line for a bad handle.
u32 GrPerfGraphGetToggles(HGrPerfGraph graph);

// ---- Inside the graphics core ----------------------------------------------------
// As GrPerfGraphCreate, for engine code: the graph with one reference for the caller
// (who releases it), or null.
CIGrPerfGraph* IGrPerfGraphCreate(const GrPerfGraphDesc& desc);
// As GrPerfGraphUpdate for a graph the caller holds.
bool IGrPerfGraphUpdate(CIGrPerfGraph* graph, const float* samples);

// Back-end callbacks (table entries 22 and 23). For an id that is not a live graph
// GetInfo writes only the series and toggle counts, as 0.
void DdiPerfGraphGetInfo(i32 graphId, const wchar** title, u32* seriesCount, const wchar* const** seriesNames,
                         const u32** seriesColors, const float** range, u32* toggleCount,
                         const wchar* const** toggleNames, u32* toggles);
void DdiPerfGraphSetToggles(i32 graphId, u32 toggles);
