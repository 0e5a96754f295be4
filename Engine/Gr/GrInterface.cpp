/*
 * Routes graphics driver commands to one of two back ends: a module loaded at run time, or an
 * entry the program registers. The adapter and mode queries pack their output pointers into a
 * command and send it through IGrDdiCall, which picks the entry by interface id. An id of 0 stands
 * for a choice made once by probing adapter 0 of each back end. That choice, the library and the
 * entries sit in one process-wide state without a lock. A new module folder discards all of it but
 * the built-in entry.
 */
#include "Engine/Gr/GrInterface.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <string>

#include "Core/Basics/Assert.h"
#include "Core/Platform/Common/Log.h"

namespace {

struct GrInterfaceState {
    GrDdiEntry builtIn = nullptr;
    void* library = nullptr;       // the module, once loaded
    GrDdiEntry moduleEntry = nullptr;
    u32 choice = 0;                // 0 until chosen
    std::string folder;            // empty: the executable's folder
};

// Built on the first call, so code that runs during static initialisation finds it constructed.
GrInterfaceState& InterfaceState() {
    static GrInterfaceState s_state;
    return s_state;
}

std::string ExecutableFolder() {
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n <= 0)
        return std::string();
    // readlink writes no terminator, so the length must come from n. For "/opt/game/bin/app" the
    // function answers "/opt/game/bin", without the slash that ModulePath adds.
    std::string exe(path, size_t(n));
    return exe.substr(0, exe.rfind('/'));
}

std::string ModulePath() {
    GrInterfaceState& state = InterfaceState();
    std::string folder = state.folder.empty() ? ExecutableFolder() : state.folder;
    return folder + "/" + GR_MODULE_NAME;
}

// The module's entry, loading the module and looking the export up as needed.
GrDdiEntry ModuleEntry() {
    GrInterfaceState& state = InterfaceState();
    if (state.moduleEntry)
        return state.moduleEntry;
    std::string path = ModulePath();
    if (!state.library) {
        // A full path: the dynamic loader searches nothing else.
        state.library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!state.library) {
            // No module beside the program is the usual case (the built-in back end serves)
            // and says nothing; one that is there but does not load is an error.
            const char* why = dlerror();
            // F_OK tests existence alone, so a file that is present but unreadable, or that lacks
            // a library it needs, is still reported.
            if (access(path.c_str(), F_OK) == 0)
                LogWrite(LOG_TYPE_ERROR, "GrDdi: cannot load the graphics module \"%s\" (%s)", path.c_str(),
                         why ? why : "unknown error");
            // The failure is not remembered: the next call for the module tries the load again.
            return nullptr;
        }
    }
    state.moduleEntry = reinterpret_cast<GrDdiEntry>(dlsym(state.library, GR_MODULE_ENTRY));
    if (!state.moduleEntry)
        LogWrite(LOG_TYPE_ERROR, "GrDdi: the graphics module \"%s\" has no entry \"%s\"", path.c_str(),
                 GR_MODULE_ENTRY);
    return state.moduleEntry;
}

}  // namespace

void GrDdiSetBuiltInEntry(GrDdiEntry entry) { InterfaceState().builtIn = entry; }

i32 IGrDdiCall(u32 interfaceId, u32 context, u32 bytes, const void* buffer) {
    GrDdiEntry entry;
    switch (interfaceId) {
    case GR_INTERFACE_MODULE:
        entry = ModuleEntry();
        break;
    case GR_INTERFACE_BUILT_IN:
        entry = InterfaceState().builtIn;
        break;
    default:
        ASSERT_SWITCH(interfaceId);
        return DDI_ERR_UNKNOWN_COMMAND;
    }
    // A back end without an entry gives an error code, which the queries below turn into false.
    return entry ? entry(context, bytes, buffer) : DDI_ERR_UNAVAILABLE;
}

u32 IGrDdiChooseInterface() {
    GrInterfaceState& state = InterfaceState();
    if (state.choice)
        return state.choice;
    // Stands when neither probe passes. A built-in entry registered later still serves, since
    // IGrDdiCall reads it on each call.
    state.choice = GR_INTERFACE_BUILT_IN;
    for (u32 interfaceId : {GR_INTERFACE_MODULE, GR_INTERFACE_BUILT_IN}) {
        u32 caps = 0;
        // The module is asked first, but one whose adapter 0 has the reference bit is passed over
        // for the built-in back end.
        if (GrDeviceGetAdapter(interfaceId, 0, 0, nullptr, &caps, nullptr) && !(caps & GR_ADAPTER_CAPS_REFERENCE)) {
            state.choice = interfaceId;
            break;
        }
    }
    return state.choice;
}

bool GrDeviceGetAdapter(u32 interfaceId, u32 adapter, u32 descCapacity, wchar* description, u32* caps,
                        u32* videoMemory) {
    // Outputs are cleared before the call, so they hold defined values even if no back end
    // answers. Each may be null.
    if (description && descCapacity)
        description[0] = 0;
    if (caps)
        *caps = 0;
    if (videoMemory)
        *videoMemory = 0;
    GrDdiGetAdapter cmd{{sizeof(cmd), DDI_CMD_GET_ADAPTER}, adapter, descCapacity, {}, {}, {}};
    cmd.description.Set(description);
    cmd.caps.Set(caps);
    cmd.videoMemory.Set(videoMemory);
    u32 interface = interfaceId ? interfaceId : IGrDdiChooseInterface();
    return IGrDdiCall(interface, 0, sizeof(cmd), &cmd) == DDI_OK;
}

bool GrDeviceEnumMode(u32 interfaceId, u32 adapter, u32 mode, u32* width, u32* height, u32* colorBits,
                      u32* refreshRate) {
    // Unlike in GrDeviceGetAdapter, all four outputs are required, as they are zeroed below
    // without a test.
    if (!ASSERT(width) || !ASSERT(height) || !ASSERT(refreshRate) || !ASSERT(colorBits))
        return false;
    *width = *height = *colorBits = *refreshRate = 0;
    GrDdiEnumMode cmd{{sizeof(cmd), DDI_CMD_ENUM_MODE}, adapter, mode, {}, {}, {}, {}};
    cmd.width.Set(width);
    cmd.height.Set(height);
    cmd.colorBits.Set(colorBits);
    cmd.refreshRate.Set(refreshRate);
    u32 interface = interfaceId ? interfaceId : IGrDdiChooseInterface();
    return IGrDdiCall(interface, 0, sizeof(cmd), &cmd) == DDI_OK;
}

// A null or empty folder means the executable's own. The new folder takes effect at the next call
// that needs the module.
void IGrDdiSetModuleFolder(const char* folder) {
    GrInterfaceState& state = InterfaceState();
    state.folder = folder ? folder : "";
    state.library = nullptr;  // stays loaded: the process keeps every module it loaded
    state.moduleEntry = nullptr;
    // Makes the next query with interface id 0 probe both back ends again.
    state.choice = 0;
}
