// The embedded interpreter's life: start, the report of a script error, shutdown.
// Everything here runs inside the event context that runs the scripts, one call at a
// time.
#pragma once

// Starts the interpreter: isolated (the environment, the command line and the user's
// site folder are not read), without signal handlers of its own at the system level,
// UTF-8 for file names and the standard streams, unbuffered standard output; then
// registers the modules of the script module table and imports each, in table order.
// A failure is fatal. The calling thread becomes the scripting thread, on which
// PyInterrupt raises; at the script level SIGINT raises KeyboardInterrupt, and SIGTERM
// and SIGHUP raise SystemExit with 128 plus the signal.
void PyStart();

// From any thread, even a signal watcher's, once a quit signal arrived: the script
// level's handler of that signal runs in the scripting thread at its next step of
// script code, and a sleep or wait of the interpreter there is cut short. Before the
// interpreter runs, or while it starts, the interrupt is kept and reaches the scripts'
// first step; after PyShutdown nothing happens.
void PyInterrupt(int signal);
// Drops an interrupt the scripts have not seen (they were not running), so that it does
// not break the script code that runs on the way out (DESTROY callables).
void PyInterruptDiscard();

// Reports the pending script error, for every caller that ran script code which raised;
// the caller then asks the event system to quit (EventQuit). A SystemExit is no error:
// it only sets the exit code (its code; a code that is not a number is printed and gives
// 1). A KeyboardInterrupt prints its traceback and sets the exit code 1, as any error,
// but shows no message box: the user asked for the end. Anything else minimises the render window, prints the traceback to the script's
// standard error, clears the error, shows the message box "Script errors encountered"
// and sets the exit code 1. The first exit code set stays.
void PyErrorReport();

// The exit code scripts asked for (see PyErrorReport); 0 when none did.
int PyExitCode();

// Finalises the interpreter, then closes and releases what script objects still owned
// (PyTrackShutdown). Nothing may touch the interpreter afterwards.
void PyShutdown();
