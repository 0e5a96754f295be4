/*
 * Stands in for a graphics back end without a device: it takes command buffers, answers queries
 * with fixed values and can write each command as a line of text. DdiRecorderEntry walks a buffer
 * and hands each command to Dispatch, which describes it, runs it through Execute, applies any
 * injected result and, for a successful batch, goes through its draw items. Ids named by commands
 * are reported to the core once per context through the callback table supplied at context
 * creation. All of this shares one state object, which the thread of the first entry call owns
 * until DdiRecorderReset.
 */
#include "Engine/Gr/DdiRecorder/DdiRecorder.h"

#include <cstdarg>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Core/Platform/Common/Log.h"
#include "Engine/Gr/GrDdi.h"

namespace {

// The first number that is not a queue: DdiRecorderEntry prints 0 to 2 and shows everything else
// as a dash.
constexpr i32 NO_QUEUE = 3;
constexpr char16_t ADAPTER_DESCRIPTION[] = u"Corvane recording adapter";
// Taken out of the caps metric at context creation, while the adapter query reports the caps with
// this bit still in place.
constexpr u32 REFERENCE_CAPS = 0x80000;
constexpr u32 MODES = 3;  // full screen, hidden, windowed
// Metrics the recorder reports at context creation.
enum : u32 {
    METRIC_SIZE_X = 10,
    METRIC_SIZE_Y = 11,
    METRIC_PCI_DEVICE = 16,
    METRIC_PCI_VENDOR = 17,
    METRIC_CAPS = 18,
    METRIC_VIDEO_MEMORY = 23,
};

// How the text shows each command: its name and its payload words in order, each
// "label:kind" with kind u (unsigned, the default), i (signed), x (hex), f (float),
// fN (N floats), wN (N unsigned words), b (the low byte of a word) or a (an address).
struct CommandFormat {
    const char* name;
    const char* fields;
};
// Shared by both kinds of draw item, which have the same record layout.
constexpr const char* DRAW_ITEM_FIELDS =
    "model:i submodel geometry:i vertices:i frustum:i flags:x color:x run lights:x effect constants:a count";
// Indexed by command type, so the order of the rows must follow the command numbers. A row of
// nulls holds the place of a number without a command; Describe builds a string from the name and
// must not be called for it. Fields are read one after another from the payload, so a missing or
// misplaced label shifts all that follow it.
constexpr CommandFormat COMMAND_FORMAT[DDI_CMDS] = {
    {"BIND_TEXTURE", "texture:i slot"},
    {"CLEAR", "flags color:x"},
    {"SET_CLIP_PLANES", "apply count"},
    {"DESTROY_WINDOW", ""},
    {"COPY_TEXTURE", "source:i dest:i"},
    {"SET_CURSOR", "texture:i x:i y:i"},
    {"DESTROY_CONTEXT", ""},
    {"DISABLE_CAPS", "caps:x"},
    {"SET_FOG", "mode color0:f4 color1:f4 range0:f2 range1:f2 param:f"},
    {"GET_WINDOW", "window:a"},
    {"WINDOW", "command arg1 arg2"},
    {"CREATE_CONTEXT", "adapter callbacks:a"},
    {"SET_DRAW_SWITCH", "value:x"},
    {"MINIMIZE", ""},
    {"RESET", ""},
    {"SHOW_PERF_HUD", "show"},
    {"PRESENT", "reset"},
    {"READ_COLOR_BUFFER", "copy:a format width height bits:a"},
    {"APPLY_SETTINGS", "mask:x"},
    {"SET_RENDER_TARGET", "render:i depth:i useDepth"},
    {nullptr, nullptr},
    {"SET_SHADER_SWITCH", "value:x"},
    {"SET_VIEWPORT", "x0:f y0:f x1:f y1:f apply"},
    {"SET_DIRECTION", "x:f y:f z:f scale:f"},
    {"DRAW_BATCH", "bytes"},
    {"BATCH_SET_STATE", "collage:i"},
    {"BATCH_DRAW_DYNASET", DRAW_ITEM_FIELDS},
    {"BATCH_DRAW_GEOSET", DRAW_ITEM_FIELDS},
    {"BATCH_SET_SHADER", "shader:i flags:x"},
    {"GET_ADAPTER", "adapter capacity description:a caps:a memory:a"},
    {"ENUM_MODE", "adapter mode width:a height:a bits:a rate:a"},
    {"RELEASE_ID", "type id:i"},
    {"SET_LIGHT", "slot type color:f3 ambient:f3 position:f3 near:f far:f"},
    {"UPDATE_PERF_GRAPH", "graph:i samples:a"},
    {nullptr, nullptr},
    {"VALIDATE_SHADER", "shader:i"},
    {"UPDATE_TEXTURE_CUBE", "face:b texture:i"},
    {"TEXTURE_USAGE", "words"},
    {"UPDATE_TEXTURE", "texture:i rect:w4"},
};

// Where commands name ids of the types a back end keeps copies of.
struct IdField {
    u32 type;    // command type
    u32 offset;  // of the id in the record
    u32 idType;
};
// A command that names two ids has a row for each. RELEASE_ID is left out on purpose: marking its
// id first would make every release look like one of a reported id. A dynaset draw lists only its
// vertex buffer, so its geometry id is not reported as a geoset.
constexpr IdField ID_FIELDS[] = {
    {DDI_CMD_BIND_TEXTURE, offsetof(GrDdiBindTexture, textureId), DDI_ID_TEXTURE},
    {DDI_CMD_COPY_TEXTURE, offsetof(GrDdiCopyTexture, sourceId), DDI_ID_TEXTURE},
    {DDI_CMD_COPY_TEXTURE, offsetof(GrDdiCopyTexture, destId), DDI_ID_TEXTURE},
    {DDI_CMD_SET_CURSOR, offsetof(GrDdiSetCursor, textureId), DDI_ID_TEXTURE},
    {DDI_CMD_SET_RENDER_TARGET, offsetof(GrDdiSetRenderTarget, renderId), DDI_ID_TEXTURE},
    {DDI_CMD_SET_RENDER_TARGET, offsetof(GrDdiSetRenderTarget, depthId), DDI_ID_TEXTURE},
    {DDI_CMD_UPDATE_TEXTURE, offsetof(GrDdiUpdateTexture, textureId), DDI_ID_TEXTURE},
    {DDI_CMD_UPDATE_TEXTURE_CUBE, offsetof(GrDdiUpdateTextureCube, textureId), DDI_ID_TEXTURE},
    {DDI_CMD_VALIDATE_SHADER, offsetof(GrDdiValidateShader, shaderId), DDI_ID_SHADER},
    {DDI_CMD_UPDATE_PERF_GRAPH, offsetof(GrDdiUpdatePerfGraph, graphId), DDI_ID_PERF_GRAPH},
    {DDI_CMD_BATCH_SET_SHADER, offsetof(GrDdiBatchSetShader, shaderId), DDI_ID_SHADER},
    {DDI_CMD_BATCH_DRAW_GEOSET, offsetof(GrDdiDrawItem, geometryId), DDI_ID_GEOSET},
    {DDI_CMD_BATCH_DRAW_GEOSET, offsetof(GrDdiDrawItem, vertexBufferId), DDI_ID_VERTEX_BUFFER},
    {DDI_CMD_BATCH_DRAW_DYNASET, offsetof(GrDdiDrawItem, vertexBufferId), DDI_ID_VERTEX_BUFFER},
};

struct Context {
    // Releasing an id takes it out again, so the next command that names it reports it anew.
    // Destroying the context drops the whole set.
    std::set<std::pair<u32, i32>> marked;  // (id type, id) reported with GrIdMarkCreated
};

struct RecorderState {
    bool owned = false;
    // Means something only while owned is true.
    std::thread::id owner;
    // One table for all contexts: the context created last supplies it.
    GrDdiCallbacks callbacks{};
    std::map<u32, Context> contexts;
    // Results to answer instead of DDI_OK, by command type. They stay in force until the reset.
    std::map<u32, i32> results;
    u32 caps = DDI_RECORDER_ADAPTER_CAPS;
    // While this is false lines are still composed but not kept, so commands behave the same with
    // and without a dump.
    bool dumping = false;
    std::string dump;
    i32 (*queueQuery)(u32 context) = nullptr;
};

RecorderState& State() {
    // Built on first use, so there is no dependence on the order in which globals of different
    // files are initialized.
    static RecorderState s_state;
    return s_state;
}

// The attribute lets the compiler check the arguments against the format: the format is parameter
// 2 and the values start at 3.
void AppendF(std::string* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void AppendF(std::string* out, const char* format, ...) {
    char text[128];
    va_list args;
    va_start(args, format);
    // Cuts the text at 127 characters, so this is meant for single numbers and labels. Text of
    // unknown length is appended with += instead.
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    *out += text;
}

u32 Word(const u8* at) {
    u32 word;
    // Copied rather than read through a cast pointer, which needs neither alignment nor a u32
    // object at that address.
    memcpy(&word, at, sizeof(word));
    return word;
}

void AppendFloats(std::string* out, const u8* at, u32 count) {
    *out += "(";
    for (u32 i = 0; i < count; ++i) {
        float value;
        memcpy(&value, at + 4 * i, sizeof(value));
        // The comma goes before every value but the first, so 1 and 0.5 give (1,0.5) and a count
        // of zero gives ().
        AppendF(out, "%s%g", i ? "," : "", double(value));
    }
    *out += ")";
}

// Appends the payload of a command as label=value pairs, by its format.
void AppendFields(std::string* out, const u8* cmd, const char* fields) {
    // The payload follows the common command header. For the format "texture:i slot" and the
    // payload words 0xFFFFFFFF and 2 the result is " texture=-1 slot=2".
    const u8* at = cmd + sizeof(GrDdiCommand);
    for (const char* f = fields; *f;) {
        const char* end = f;
        while (*end && *end != ' ')
            ++end;
        std::string field(f, end);
        // Steps over the space to the next field, or stays on the closing zero, which ends the
        // loop. An empty format adds nothing.
        f = *end ? end + 1 : end;
        size_t colon = field.find(':');
        std::string kind = colon == std::string::npos ? "u" : field.substr(colon + 1);
        AppendF(out, " %s=", field.substr(0, colon).c_str());
        // The count is a single digit, so a field holds at most 9 values: f4 gives 4, a plain f
        // gives 1.
        u32 count = kind.size() > 1 ? u32(kind[1] - '0') : 1;
        // An address takes two words. Only null or not is shown, since real addresses differ from
        // run to run and would make dumps impossible to compare.
        if (kind[0] == 'a') {
            *out += GrDdiAddress{{Word(at), Word(at + 4)}}.Get<void>() ? "ptr" : "null";
            at += sizeof(GrDdiAddress);
        } else if (kind[0] == 'f') {
            // A single value is shown bare; parentheses are kept for lists.
            if (count == 1) {
                float value;
                memcpy(&value, at, sizeof(value));
                AppendF(out, "%g", double(value));
            } else {
                AppendFloats(out, at, count);
            }
            at += 4 * count;
        } else if (kind[0] == 'w') {
            *out += "(";
            for (u32 i = 0; i < count; ++i)
                AppendF(out, "%s%u", i ? "," : "", Word(at + 4 * i));
            *out += ")";
            at += 4 * count;
        } else {
            u32 word = Word(at);
            if (kind[0] == 'i')
                AppendF(out, "%d", i32(word));
            else if (kind[0] == 'x')
                AppendF(out, "0x%08X", word);
            else if (kind[0] == 'b')
                AppendF(out, "%u", word & 0xFF);
            else
                AppendF(out, "%u", word);
            // Every kind handled in this branch takes up a full word, also b, which shows only the
            // low byte.
            at += 4;
        }
    }
}

// The text of a command (a draw item or record of a batch included), before effects.
std::string Describe(const u8* cmd, u32 type) {
    // Precondition: type has a named row in the table. The result carries no prefix and no line
    // end; the callers add the prefix and AddLine the line end.
    std::string line = COMMAND_FORMAT[type].name;
    AppendFields(&line, cmd, COMMAND_FORMAT[type].fields);
    return line;
}

// One walk: the context and what every line starts with.
struct Call {
    u32 context;
    std::string prefix;
};

// Reports the id to the core the first time the context's commands name it.
void Mark(u32 context, u32 type, i32 id) {
    RecorderState& state = State();
    // Negative ids mean no object and are not remembered. The insert is test and record in one: it
    // fails for an id already in the set, which keeps the report to one per context. Looking up
    // the context would create a missing one, so callers make sure that it exists.
    if (id < 0 || !state.contexts[context].marked.insert({type, id}).second)
        return;
    // The id counts as reported even when the table has no such callback, so a later release still
    // finds it.
    if (state.callbacks.GrIdMarkCreated)
        state.callbacks.GrIdMarkCreated(context, type, id);
}

// Reports every id the command names that the context has not reported yet.
void MarkIds(u32 context, const u8* cmd, u32 type) {
    // Offsets count from the start of the record, header included, so cmd must point at the header
    // and not at the payload.
    for (const IdField& field : ID_FIELDS)
        if (field.type == type)
            Mark(context, field.idType, i32(Word(cmd + field.offset)));
}

bool IsReleasable(u32 type) {
    return type == DDI_ID_GEOSET || type == DDI_ID_VERTEX_BUFFER || type == DDI_ID_PERF_GRAPH ||
           type == DDI_ID_SHADER || type == DDI_ID_TEXTURE;
}

i32 Release(u32 context, const GrDdiReleaseId& cmd) {
    // Only the types that ID_FIELDS can mark pass here; any other could never be in the set.
    if (!IsReleasable(cmd.idType)) {
        LogWrite(LOG_TYPE_ERROR, "GrDdi recorder: no copy of id type %u can be released", cmd.idType);
        return DDI_ERR_UNKNOWN_COMMAND;
    }
    // Erase answers how many entries it removed. Zero means the id was never reported in this
    // context or has been released already, and either is an error.
    if (!State().contexts[context].marked.erase({cmd.idType, cmd.id})) {
        LogWrite(LOG_TYPE_ERROR, "GrDdi recorder: id %d of type %u is released but was never reported", cmd.id,
                 cmd.idType);
        return DDI_ERR_UNKNOWN_COMMAND;
    }
    return DDI_OK;
}

i32 GetAdapter(const GrDdiGetAdapter& cmd) {
    // Adapter 0 is the only one, so a caller that counts upwards stops at 1.
    if (cmd.adapter != 0)
        return DDI_ERR_NO_DEVICE;
    if (auto* text = cmd.description.Get<char16_t>(); text && cmd.descCapacity) {
        u32 n = 0;
        // Keeps one unit free for the closing zero: a capacity of 10 takes 9 characters, and a
        // capacity of 1 takes the zero alone. A capacity of 0 never gets here.
        for (; n + 1 < cmd.descCapacity && ADAPTER_DESCRIPTION[n]; ++n)
            text[n] = ADAPTER_DESCRIPTION[n];
        text[n] = 0;
    }
    // Each output is optional; a null address is passed over.
    if (auto* caps = cmd.caps.Get<u32>())
        *caps = State().caps;
    if (auto* memory = cmd.videoMemory.Get<u32>())
        *memory = DDI_RECORDER_VIDEO_MEMORY;
    return DDI_OK;
}

i32 EnumMode(const GrDdiEnumMode& cmd) {
    if (cmd.adapter != 0)
        return DDI_ERR_NO_DEVICE;
    // There is a single mode, so a caller that lists modes gets one answer for 0 and this result
    // for 1.
    if (cmd.mode != 0)
        return DDI_ERR_NO_MODE;
    const std::pair<const GrDdiAddress*, u32> slots[] = {{&cmd.width, DDI_RECORDER_WIDTH},
                                                         {&cmd.height, DDI_RECORDER_HEIGHT},
                                                         {&cmd.colorBits, DDI_RECORDER_COLOR_BITS},
                                                         {&cmd.refreshRate, DDI_RECORDER_REFRESH_RATE}};
    for (const auto& [slot, value] : slots)
        if (auto* at = slot->Get<u32>())
            *at = value;
    return DDI_OK;
}

i32 CreateContext(u32 context, const GrDdiCreateContext& cmd) {
    RecorderState& state = State();
    if (cmd.adapter != 0)
        return DDI_ERR_NO_DEVICE;
    // Checked before anything is changed, so a refused creation leaves the earlier callbacks and
    // contexts as they were.
    auto* table = cmd.callbacks.Get<const GrDdiCallbacks>();
    if (!table) {
        LogWrite(LOG_TYPE_ERROR, "GrDdi recorder: context %u is created without a callback table", context);
        return DDI_ERR_UNKNOWN_COMMAND;
    }
    // Copied by value, so the caller's table does not have to outlive the call.
    state.callbacks = *table;
    // Creating a context that exists already starts it afresh: its reported ids are forgotten and
    // will be reported again.
    state.contexts[context] = Context();
    if (!state.callbacks.DdiDeviceSetMetric)
        return DDI_OK;
    const std::pair<u32, u32> metrics[] = {
        {METRIC_SIZE_X, DDI_RECORDER_WIDTH},       {METRIC_SIZE_Y, DDI_RECORDER_HEIGHT},
        {METRIC_PCI_DEVICE, DDI_RECORDER_PCI_DEVICE}, {METRIC_PCI_VENDOR, DDI_RECORDER_PCI_VENDOR},
        {METRIC_CAPS, state.caps & ~REFERENCE_CAPS},  {METRIC_VIDEO_MEMORY, DDI_RECORDER_VIDEO_MEMORY},
    };
    // Every mode gets the same six values, which makes 18 calls for a new context. They are made
    // after the context has been entered in the state.
    for (u32 mode = 0; mode < MODES; ++mode)
        for (const auto& [metric, value] : metrics)
            state.callbacks.DdiDeviceSetMetric(context, mode, metric, value, 0);
    return DDI_OK;
}

i32 ReadColorBuffer(const GrDdiReadColorBuffer& cmd) {
    auto copy = cmd.copy.Get<void>();
    if (!copy) {
        LogWrite(LOG_TYPE_ERROR, "GrDdi recorder: READ_COLOR_BUFFER without a copy function");
        return DDI_ERR_UNKNOWN_COMMAND;
    }
    // One 32-bit word for each pixel, with the rows stored one after another without padding. The
    // size is widened before multiplying.
    std::vector<u32> source(size_t(DDI_RECORDER_WIDTH) * DDI_RECORDER_HEIGHT);
    for (u32 y = 0; y < DDI_RECORDER_HEIGHT; ++y)
        for (u32 x = 0; x < DDI_RECORDER_WIDTH; ++x)
            source[size_t(y) * DDI_RECORDER_WIDTH + x] = DdiRecorderPixel(x, y);
    // The caller's size may differ from the source. Both sizes go to the copy function, which has
    // to deal with the difference.
    Coord2u destDims{cmd.destWidth, cmd.destHeight};
    Coord2u sourceDims{DDI_RECORDER_WIDTH, DDI_RECORDER_HEIGHT};
    // Conversion is left to the function that came with the command. The last argument is the
    // length of a source row in bytes, four for each pixel. Since the pixels follow from x and y
    // alone, the caller can work out what to expect.
    reinterpret_cast<GrDdiCopyColorBitsFn>(copy)(cmd.destBits.Get<void>(), cmd.destFormat, &destDims, source.data(),
                                                 DDI_RECORDER_SOURCE_FORMAT, &sourceDims, DDI_RECORDER_WIDTH * 4);
    return DDI_OK;
}

// Copies the samples of a perf graph (one float per series of the graph).
void CopySamples(const GrDdiUpdatePerfGraph& cmd, std::string* line) {
    RecorderState& state = State();
    const float* samples = cmd.samples.Get<const float>();
    // The command does not say how many samples it carries; only the core knows, through the
    // callback. With no samples or no callback the count stays 0 and the line ends in "
    // values=()".
    u32 series = 0;
    if (samples && state.callbacks.DdiPerfGraphGetInfo) {
        const wchar* title = nullptr;
        const wchar* const* names = nullptr;
        const wchar* const* toggleNames = nullptr;
        const u32* colors = nullptr;
        const float* range = nullptr;
        u32 toggleCount = 0, toggles = 0;
        // The call fills in all the graph's properties, but only the number of series is used
        // here.
        state.callbacks.DdiPerfGraphGetInfo(cmd.graphId, &title, &series, &names, &colors, &range, &toggleCount,
                                            &toggleNames, &toggles);
    }
    std::vector<float> copy(samples, samples + series);
    *line += " values=";
    AppendFloats(line, reinterpret_cast<const u8*>(copy.data()), series);
}

// Copies and shows the constants of a draw item.
void CopyConstants(const GrDdiDrawItem& item, std::string* line) {
    const GrDdiConstant* constants = item.constants.Get<const GrDdiConstant>();
    if (!constants)
        return;
    // Read during the walk, while the command's address is still good. Each constant adds its
    // token and four floats to the line, as in " const[0x10]=(1,0,0,1)".
    std::vector<GrDdiConstant> copy(constants, constants + item.constantCount);
    for (const GrDdiConstant& c : copy) {
        AppendF(line, " const[0x%X]=", c.token);
        AppendFloats(line, reinterpret_cast<const u8*>(c.value), 4);
    }
}

void AddLine(const std::string& line) {
    RecorderState& state = State();
    if (state.dumping)
        state.dump += line + "\n";
}

// Marks the ids of a record of a batch and adds its line.
void RecordBatchRecord(const Call& call, const void* record, u32 type, const std::string& extra = std::string()) {
    auto* bytes = static_cast<const u8*>(record);
    // The record must begin with its command header, because both the id offsets and the payload
    // position count from there.
    MarkIds(call.context, bytes, type);
    AddLine(call.prefix + Describe(bytes, type) + extra);
}

void RecordBatch(const Call& call, const GrDdiCommandView& batch) {
    CGrDdiBatchReader reader(batch);
    GrDdiBatchItem item;
    while (reader.Next(&item)) {
        // Shader and state records appear only with the items that carry them. They are written
        // before the draw they apply to, so the dump reads in the order in which the changes take
        // effect.
        if (item.hasShader)
            RecordBatchRecord(call, &item.shader, DDI_CMD_BATCH_SET_SHADER);
        if (item.hasState)
            RecordBatchRecord(call, &item.state, DDI_CMD_BATCH_SET_STATE);
        std::string constants;
        CopyConstants(item.draw, &constants);
        // The type comes from the draw's own header, which tells a dynaset from a geoset. The
        // constants belong to the end of the same line.
        RecordBatchRecord(call, &item.draw, item.draw.header.type, constants);
    }
}

// Runs one checked command of a created context (or a device-less query); answers its
// result and adds what it copied to the line.
i32 Execute(const Call& call, const GrDdiCommandView& cmd, std::string* line) {
    u32 context = call.context;
    // These three work without a context: the queries come before one exists, and the third
    // creates it.
    switch (cmd.type) {
    case DDI_CMD_GET_ADAPTER:
        return GetAdapter(GrDdiRead<GrDdiGetAdapter>(cmd));
    case DDI_CMD_ENUM_MODE:
        return EnumMode(GrDdiRead<GrDdiEnumMode>(cmd));
    case DDI_CMD_CREATE_CONTEXT:
        return CreateContext(context, GrDdiRead<GrDdiCreateContext>(cmd));
    default:
        break;
    }
    // Rejects commands for a context that was never created or is already destroyed. It also
    // guards MarkIds below, which would otherwise bring the context into being.
    if (!State().contexts.count(context))
        return DDI_ERR_NO_DEVICE;
    // Comes before the command itself, so the core hears of an id even if the command then fails.
    MarkIds(context, cmd.bytes, cmd.type);
    switch (cmd.type) {
    case DDI_CMD_DESTROY_CONTEXT:
        // The ids still marked go with the context without any further callback.
        State().contexts.erase(context);
        return DDI_OK;
    case DDI_CMD_RELEASE_ID:
        return Release(context, GrDdiRead<GrDdiReleaseId>(cmd));
    case DDI_CMD_UPDATE_PERF_GRAPH:
        CopySamples(GrDdiRead<GrDdiUpdatePerfGraph>(cmd), line);
        return DDI_OK;
    case DDI_CMD_GET_WINDOW:
        if (auto* window = GrDdiRead<GrDdiGetWindow>(cmd).window.Get<Platform::HWND>())
            *window = nullptr;  // the recorder has no window
        return DDI_OK;
    case DDI_CMD_READ_COLOR_BUFFER:
        return ReadColorBuffer(GrDdiRead<GrDdiReadColorBuffer>(cmd));
    case DDI_CMD_SET_CLIP_PLANES:
        // The planes follow directly after the fixed record, and planeCount says how many. Each
        // shows as four floats.
        for (u32 i = 0; i < GrDdiRead<GrDdiSetClipPlanes>(cmd).planeCount; ++i) {
            *line += " plane=";
            AppendFloats(line, cmd.bytes + sizeof(GrDdiSetClipPlanes) + sizeof(GrDdiPlane) * i, 4);
        }
        return DDI_OK;
    case DDI_CMD_TEXTURE_USAGE:
        for (u32 i = 0; i < GrDdiRead<GrDdiTextureUsage>(cmd).wordCount; ++i)
            AppendF(line, " 0x%08X", GrDdiReadTailWord(cmd, sizeof(GrDdiTextureUsage), i));
        return DDI_OK;
    // The remaining commands have no effect beyond their marked ids and their line in the dump.
    default:
        return DDI_OK;
    }
}

i32 Dispatch(void* user, const GrDdiCommandView& cmd) {
    const Call& call = *static_cast<const Call*>(user);
    RecorderState& state = State();
    // Composed before the command runs, so a command that fails is in the dump too.
    std::string line = call.prefix + Describe(cmd.bytes, cmd.type);
    i32 result = Execute(call, cmd, &line);
    auto injected = state.results.find(cmd.type);
    // An injected result replaces success only, so a real error is never hidden. The command has
    // run by then: with a failure injected for CREATE_CONTEXT the caller sees the error, yet the
    // context exists.
    if (result == DDI_OK && injected != state.results.end())
        result = injected->second;
    if (result != DDI_OK)
        AppendF(&line, " => %d", result);
    // Added before the batch is gone through, so the DRAW_BATCH line stands above the lines of its
    // items.
    AddLine(line);
    // A batch that fails, whether by itself or by injection, leaves no item lines and marks none
    // of its items' ids. Success also proves that the context exists, which Mark relies on.
    if (cmd.type == DDI_CMD_DRAW_BATCH && result == DDI_OK)
        RecordBatch(call, cmd);
    return result;
}

}  // namespace

extern "C" {

i32 DdiRecorderEntry(u32 context, u32 bytes, const void* buffer) {
    RecorderState& state = State();
    // The first call settles the owner. The state has no lock, so calls from any other thread are
    // turned away before they touch more than the owner fields.
    if (!state.owned) {
        state.owned = true;
        state.owner = std::this_thread::get_id();
    } else if (state.owner != std::this_thread::get_id()) {
        LogWrite(LOG_TYPE_ERROR, "GrDdi recorder: called on another thread than its first call");
        return DDI_ERR_UNKNOWN_COMMAND;
    }
    Call call{context, std::string()};
    // Asked once per buffer, so all lines of one walk carry the same queue.
    i32 queue = state.queueQuery ? state.queueQuery(context) : NO_QUEUE;
    AppendF(&call.prefix, "c%u q", context);
    // Context 1 on queue 2 gives the prefix "c1 q2 "; without a query, or with an answer outside 0
    // to 2, it is "c1 q- ".
    if (queue >= 0 && queue < NO_QUEUE)
        AppendF(&call.prefix, "%d ", queue);
    else
        call.prefix += "- ";
    return GrDdiWalk(buffer, bytes, Dispatch, &call);
}

// Replaces the whole state: contexts, callbacks, injected results, caps, queue query and dump all
// return to their defaults. The next entry call may then come from another thread and becomes the
// owner.
void DdiRecorderReset() { State() = RecorderState(); }

void DdiRecorderStartDump() {
    State().dumping = true;
    // Starting again discards the earlier text, so a dump covers only what follows the latest
    // start.
    State().dump.clear();
}

// Points into the state's own string, so it holds only until the next recorded line, a new start
// or a reset. Copy it to keep it longer.
const char* DdiRecorderDump() { return State().dump.c_str(); }

// A second call for the same type replaces the first. Passing DDI_OK takes the injection back in
// effect.
void DdiRecorderSetResult(u32 type, i32 result) { State().results[type] = result; }

// Read when an adapter is queried and when a context is created, so contexts that exist already
// are not told of a change.
void DdiRecorderSetAdapterCaps(u32 caps) { State().caps = caps; }

// Null removes the query, and the prefix shows a dash again.
void DdiRecorderSetQueueQuery(i32 (*query)(u32 context)) { State().queueQuery = query; }
}
