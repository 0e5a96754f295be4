/*
 * Builds chart objects from descriptions, takes in their samples and serves their data to back
 * ends. Both creators run the same check before constructing, because the constructor copies texts
 * and arrays without testing them. An update copies samples into the graph and queues it on the
 * active device. Back ends come in by id instead of by handle: they read the graph's own storage
 * and write its toggle bits, which the core then reads through the handle.
 */
#include "Engine/Gr/GrPerfGraph.h"

#include "Core/Basics/Str.h"
#include "Core/Platform/Common/Log.h"
#include "Engine/Gr/GrDevice.h"

namespace {

// Logs the first failed check of a description; answers whether all held.
bool CheckDesc(const GrPerfGraphDesc& desc, const char* function) {
    struct Rule {
        bool held;
        const char* text;
    };
    // These checks cover the array pointers themselves, so the loops below can index them.
    // toggleNames may be null only when toggleCount is 0.
    const Rule rules[] = {
        {desc.title != nullptr, "title"},
        {desc.seriesCount != 0, "seriesCount"},
        {desc.seriesNames != nullptr, "seriesName"},
        {desc.seriesColors != nullptr, "seriesColor"},
        {desc.toggleCount <= GR_PERF_GRAPH_MAX_TOGGLES, "toggleCount <= 32"},
        {!desc.toggleCount || desc.toggleNames, "toggleName"},
    };
    for (const Rule& rule : rules) {
        if (!rule.held) {
            LogWrite(LOG_TYPE_ERROR, "%s: %s", function, rule.text);
            return false;
        }
    }
    for (u32 i = 0; i < desc.seriesCount; ++i)
        if (!desc.seriesNames[i])
            return LogWrite(LOG_TYPE_ERROR, "%s: seriesName", function), false;
    for (u32 i = 0; i < desc.toggleCount; ++i)
        if (!desc.toggleNames[i])
            return LogWrite(LOG_TYPE_ERROR, "%s: toggleName", function), false;
    return true;
}

void CopyTexts(TFArray<wchar*>* dest, const wchar* const* source, u32 count) {
    dest->SetCount(count);
    for (u32 i = 0; i < count; ++i)
        (*dest)[i] = StrDup(source[i]);
}

// Each text is its own StrDup allocation from CopyTexts, so the texts go before the array that
// holds their pointers.
void FreeTexts(TFArray<wchar*>* texts) {
    for (u32 i = 0; i < texts->Count(); ++i)
        MemFree((*texts)[i]);
    texts->Free();
}

// The live graph of an id, or null (never asserts: back ends ask with ids they kept).
CIGrPerfGraph* LiveGraph(i32 graphId) {
    return dynamic_cast<CIGrPerfGraph*>(IGrIdMgr(DDI_ID_PERF_GRAPH).Find(graphId));
}

// The cast is unchecked and relies on the lookup being asked for DDI_ID_PERF_GRAPH objects only.
CIGrPerfGraph* GraphFromHandle(HGrPerfGraph graph) {
    return static_cast<CIGrPerfGraph*>(IGrIdObjectFromScriptHandle(DDI_ID_PERF_GRAPH, graph));
}

}  // namespace

CIGrPerfGraph::CIGrPerfGraph(const GrPerfGraphDesc& desc)
    : CIGrIdObject(DDI_ID_PERF_GRAPH),
      m_title(StrDup(desc.title)),
      m_range{desc.rangeMin, desc.rangeMax},
      m_toggles(0xFFFFFFFFu) {
    CopyTexts(&m_seriesNames, desc.seriesNames, desc.seriesCount);
    m_seriesColors.Copy(desc.seriesColors, desc.seriesCount);
    CopyTexts(&m_toggleNames, desc.toggleNames, desc.toggleCount);
    // Fixes the size of every later update: IGrPerfGraphUpdate copies m_samples.Bytes(), so 3
    // series means 12 bytes read from the caller.
    m_samples.GrowCount(desc.seriesCount, true);
}

CIGrPerfGraph::~CIGrPerfGraph() {
    MemFree(m_title);
    FreeTexts(&m_seriesNames);
    FreeTexts(&m_toggleNames);
}

CIGrPerfGraph* IGrPerfGraphCreate(const GrPerfGraphDesc& desc) {
    if (!CheckDesc(desc, "IGrPerfGraphCreate"))
        return nullptr;
    auto* graph = new CIGrPerfGraph(desc);
    // This reference belongs to the caller. GrPerfGraphCreate takes none itself and passes the new
    // graph straight to HandleCreate.
    graph->AddRef();
    return graph;
}

HGrPerfGraph GrPerfGraphCreate(const GrPerfGraphDesc& desc) {
    if (!CheckDesc(desc, "GrPerfGraphCreate"))
        return nullptr;
    return static_cast<HGrPerfGraph>(HandleCreate(new CIGrPerfGraph(desc), "HGrPerfGraph", GR_PERF_GRAPH_KEY));
}

bool IGrPerfGraphUpdate(CIGrPerfGraph* graph, const float* samples) {
    if (!ASSERT(graph))
        return false;
    if (!samples) {
        LogWrite(LOG_TYPE_ERROR, "GrPerfGraphUpdate: samples");
        return false;
    }
    // The device is looked up before the copy, so a failed update leaves the previous samples in
    // place.
    CIGrDevice* device = IGrDeviceGetActive();
    if (!device) {
        LogWrite(LOG_TYPE_ERROR, "GrPerfGraphUpdate: s_activeDevice");
        return false;
    }
    MemCopy(graph->m_samples.Ptr(), samples, graph->m_samples.Bytes());
    device->QueueGraphUpdate(graph);
    return true;
}

bool GrPerfGraphUpdate(HGrPerfGraph graph, const float* samples) {
    CIGrPerfGraph* ptr = GraphFromHandle(graph);
    // A bad handle ends here, so the assertion on a null graph is not reached from this path.
    return ptr && IGrPerfGraphUpdate(ptr, samples);
}

u32 GrPerfGraphGetToggles(HGrPerfGraph graph) {
    CIGrPerfGraph* ptr = GraphFromHandle(graph);
    // A 0 is also what a valid graph with all its toggles off returns, so the value alone does not
    // reveal a bad handle.
    return ptr ? ptr->m_toggles : 0;
}

// Hands out pointers into the graph, not copies, so they must not be used once the graph is gone.
// A live graph has at least one series, so a seriesCount of 0 tells the caller that the id was
// unknown and the other outputs were left unwritten.
void DdiPerfGraphGetInfo(i32 graphId, const wchar** title, u32* seriesCount, const wchar* const** seriesNames,
                         const u32** seriesColors, const float** range, u32* toggleCount,
                         const wchar* const** toggleNames, u32* toggles) {
    const CIGrPerfGraph* graph = LiveGraph(graphId);
    if (!graph) {
        *seriesCount = 0;
        *toggleCount = 0;
        return;
    }
    *title = graph->m_title;
    *seriesCount = graph->m_seriesNames.Count();
    *seriesNames = graph->m_seriesNames.Ptr();
    *seriesColors = graph->m_seriesColors.Ptr();
    *range = graph->m_range;
    *toggleCount = graph->m_toggleNames.Count();
    *toggleNames = graph->m_toggleNames.Ptr();
    *toggles = graph->m_toggles;
}

// Replaces the whole mask, so a caller flipping one toggle must pass the other bits along
// unchanged. An unknown id is ignored.
void DdiPerfGraphSetToggles(i32 graphId, u32 toggles) {
    if (CIGrPerfGraph* graph = LiveGraph(graphId))
        graph->m_toggles = toggles;
}
