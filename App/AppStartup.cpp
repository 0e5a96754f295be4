#include "App/AppStartup.h"

#include "Core/Platform/Linux/Common/Env.h"
#include "Core/Standalone/Startup.h"
#include "Services/Archive/ArchiveFile.h"
#include "Engine/Gr/Dx9/Dx9.h"
#include "Engine/Gr/GrDevice.h"
#include "Engine/Gr/GrDynaset.h"
#include "Engine/Gr/GrFont.h"
#include "Engine/Gr/GrFrustum.h"
#include "Engine/Gr/GrLight.h"
#include "Engine/Gr/GrMat.h"
#include "Engine/Gr/GrMatFile.h"
#include "Engine/Gr/GrModel.h"
#include "Engine/Gr/GrGeoset.h"
#include "Engine/Gr/GrPerf.h"
#include "Engine/Gr/GrTex.h"
#include "Engine/Gr/GrTexFile.h"
#include "Engine/Input/InputApi.h"
#include "Gfx/Noise/Noise.h"
#include "Gfx/Audio/AudioPlayer.h"
#include "Gfx/Misc/MiscCube.h"
#include "Gfx/Misc/MiscRgbe.h"
#include "Services/Handle/Handle.h"
#include "Services/Random/Random.h"
#include "Services/Space/Space.h"
#include "Platform/AviFile/Drawn/SaveOptionsDrawn.h"
#include "Platform/CommonDialogs/Drawn/FileDialogDrawn.h"
#include "Platform/User/MessageBoxDrawn/MessageBoxDrawn.h"
#include "Platform/User/PopupMenuDrawn/PopupMenuDrawn.h"
#include "Tools/Services/PythonBindings/PyGr.h"

#include <cstdlib>

namespace {

// The result is not examined: start-up goes on either way.
void StartDataExecutionPrevention() { EnableDep(1); }

// Whether the run is headless is decided here, once, by the window layer's rule, and
// every layer asks the window layer afterwards. The player's windows open on the X server
// of $DISPLAY when it answers, and its message boxes, pop-up menus, file dialogs and video
// compression options are then drawn there and wait for an answer. A run rendering through
// EGL's surfaceless platform, or without a display, is headless: no window reaches a
// screen, its boxes, menus and dialogs write their line and answer at once, and recordings
// are uncompressed unless CORVANE_AVI_CODEC names a codec.
void WindowSystemStartup() {
    if (Platform::UserGetBackEnd() == Platform::USER_BACK_END_X11) {
        Platform::MessageBoxDrawnInstall();
        Platform::PopupMenuDrawnInstall();
        Platform::FileDialogDrawnInstall();
        Platform::AviSaveOptionsDrawnInstall();
    }
}

// The two folders the tools use are the user's settings, with no built-in values:
// CORVANE_TOOLS_MATERIAL_FOLDER is searched for material include files after
// "materials", and misc.renderCubemap writes its files into CORVANE_CUBEMAP_FOLDER.
// Unset, includes are looked for in the two other places only and cube maps are
// written in the working folder.
void ToolFoldersStartup() {
    struct Setting {
        const char* variable;
        void (*set)(const wchar* folder);
    };
    for (const Setting& setting : {Setting{"CORVANE_TOOLS_MATERIAL_FOLDER", PyGrSetToolsMaterialFolder},
                                   Setting{"CORVANE_CUBEMAP_FOLDER", MiscCubeSetFolder}}) {
        const char* value = getenv(setting.variable);
        if (!value || !value[0])
            continue;
        wchar folder[MAX_PATH_CHARS];
        PlatformPathFromSystem(value, folder, MAX_PATH_CHARS);
        setting.set(folder);
    }
}

// The back end reports the device it set up to the application once per process.
void ReportInfoStartup() { Dx9SetInfoHook(AppReportInfoSet); }

using StartupStep = void (*)();

// Every module's start-up step, in the order in which the process builds them; the
// order is fixed, and exit runs the steps' exit actions in reverse.
constexpr StartupStep APP_STARTUP_STEPS[] = {
    AudioStartup,  // audio module: the player, then its sample cache
    MiscRgbeTableInit,  // misc module: the table of powers for the RGBE encoder
    NoiseCurlStartup,  // noise module: three gradient-noise tables (seeds 12345, 131313, 69696969)
    NoiseStartup,  // noise module: the wavelet-noise tile and the permutation table
    GrTextureFileStartup,  // graphics: the 2D and cube texture file tables
    Dx9Startup,  // graphics: the built-in back end's entry and the exit check of its binding
    ReportInfoStartup,  // graphics: the back end's device information goes to the application
    GrDeviceStartup,  // graphics: the device's hooks into the counters and the transforms
    GrFrustumStartup,  // graphics: the frustum cache's hooks into the transforms and the devices
    GrGeosetStartup,   // graphics: the geoset and vertex-buffer callbacks of the back ends
    GrDynasetStartup,  // graphics: the dynaset callbacks of the back ends
    GrModelStartup,    // graphics: the model callbacks and the lights' model-zone hook
    GrTextureStartup,  // graphics: the texture callbacks of the back ends
    GrLightStartup,  // graphics: the lights' end-of-frame and end-of-sub-frame hooks
    GrMaterialStartup,  // graphics: the collage callback of the back ends
    GrMaterialFileStartup,  // graphics: the material-file poll and the binary-data callback
    ToolFoldersStartup,  // tools: the material include folder and the cube-map folder
    GrPerfStartup,  // graphics: the counters' first frame record
    GrFontStartup,  // graphics: the font list
    ArchiveStartup,  // archive: the archive lock (and the file API's archive file-id paths)
    InputStartup,  // input: the raw message queue (the key table is built at compile time)
    HandleStartup,  // handles: the chunks, the lock and the exit-time handle leak report
    SpaceStartup,
    RandomStartup,
    StartDataExecutionPrevention,
};

}  // namespace

void AppReportInfoSet(const char*, const char*) {}

void AppStartup() {
    for (StartupStep step : APP_STARTUP_STEPS)
        step();
    WindowSystemStartup();
}
