// ---------------------------------------------------------------------------------------
// THE SCRIPT MODULE TABLE. PyStart registers these modules as built-in modules and then
// imports each one in this order, so a module may use the types of the modules above it
// (event makes core.float2 objects); kit types (PyKit.h) are readied by their first
// user, so a module may also make objects of a type whose module comes later (gr makes
// image.Image objects). The order is fixed: a module that lands takes the place of its
// comment line, and the header declaring its init function is included below.
// ---------------------------------------------------------------------------------------
#include "Tools/Services/PythonBindings/PyModules.h"

// The modules' headers, in table order.
#include "Tools/Services/PythonBindings/PyConsole.h"
#include "Tools/Services/PythonBindings/PyCore.h"
#include "Tools/Services/PythonBindings/PyEvent.h"
#include "Tools/Services/PythonBindings/PyGr.h"
#include "Tools/Services/PythonBindings/PyImage.h"
#include "Tools/Services/PythonBindings/PyPanel.h"
#include "Tools/Services/PythonBindings/PyPost.h"
#include "Tools/Services/PythonBindings/PyViewport.h"
#include "Tools/Services/PythonBindings/PyXml.h"
#include "Tools/Services/PythonBindings/PyMesh.h"
#include "Tools/Services/PythonBindings/PyPackage.h"
#include "Tools/Services/PythonBindings/PySolid.h"
#include "Gfx/PyAudio.h"
#include "Gfx/PyCollision.h"
#include "Gfx/PyCurve.h"
#include "Gfx/PyDx.h"
#include "Gfx/PyLoft.h"
#include "Gfx/PyMidi.h"
#include "Gfx/PyMeshBreaker.h"
#include "Gfx/PyMisc.h"
#include "Gfx/PyNoise.h"
#include "Gfx/PyParticleField.h"
#include "Gfx/PyPointCloud.h"
#include "Gfx/PySh.h"
#include "Gfx/PyVideo.h"
#include "Gfx/PyVoxel.h"
#include "Gfx/PyWebcam.h"

struct _inittab g_pyModules[] = {
    {"console", PyConsoleInit},
    {"core", PyCoreInit},
    {"event", PyEventInit},
    {"gr", PyGrInit},
    {"image", PyImageInit},
    {"panel", PyPanelInit},
    {"post", PyPostInit},
    {"solid", PySolidInit},
    {"ui", PyUiInit},
    {"viewport", PyViewportInit},
    {"xml", PyXmlInit},
    {"audio", PyAudioInit},
    {"collision", PyCollisionInit},
    {"curve", PyCurveInit},
    {"dx", PyDxInit},
    {"loft", PyLoftInit},
    {"midi", PyMidiInit},
    {"misc", PyMiscInit},
    {"mesh", PyMeshInit},
    {"meshBreaker", PyMeshBreakerInit},
    {"noise", PyNoiseInit},
    {"package", PyPackageInit},
    {"particleField", PyParticleFieldInit},
    {"pointCloud", PyPointCloudInit},
    {"sh", PyShInit},
    {"video", PyVideoInit},
    {"voxel", PyVoxelInit},
    {"webcam", PyWebcamInit},
    {nullptr, nullptr},
};
