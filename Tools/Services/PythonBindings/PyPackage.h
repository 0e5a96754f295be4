// The `package` script module: how a demo reaches its assets. Files are named by UTF-8
// paths and read from the open package or, with none open, from the disk, so a script
// runs unchanged from loose files and from its package. A name that is not UTF-8 or
// does not fit a path raises ValueError. The loaders that hand the bytes
// to other modules (images, textures, materials, meshes, XML) join the module together
// with those modules.
#pragma once

#include <Python.h>

// The module's init function (script module table).
PyObject* PyPackageInit();
