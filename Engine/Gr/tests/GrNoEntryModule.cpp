// A graphics module that loads but does not export the driver entry.
extern "C" int GraphicsModuleWithoutEntry() { return 0; }
