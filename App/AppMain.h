// The application: what the executable runs between the platform's start and exit.
#pragma once

// Installs the application's report handler and runs the program; returns the exit code.
int AppMain();
