// The table of the engine's script modules, in the order in which PyStart registers
// and creates them. It is defined by the application's target app_modules (App/Modules),
// which a program or test that calls PyStart links.
#pragma once

#include <Python.h>

// Name and init function of each module (the init function creates the module with
// PyModule_Create and adds its types and constants), closed by an entry of nulls: the
// form PyImport_ExtendInittab takes.
extern struct _inittab g_pyModules[];
