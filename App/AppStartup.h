// The start-up list of the program's modules, run once from main right after
// ProcessStart and before the application runs.
#pragma once

// Builds every module's process-wide state in the fixed order below; each step that
// owns something registers its exit action, so teardown runs in the reverse order.
void AppStartup();
