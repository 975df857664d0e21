#pragma once
// Start-up of the codec library. The engine's start-up calls
// kavroInitializeLibrary once before any codec runs; every thread that runs
// codec code (the engine's threads and the render, decode-ahead and encoder
// workers) calls kavroInitializeTask first.

// Detects the processor's extensions (replacing the enabled-processor flag
// word), sets up the calling thread's floating-point unit and builds the
// transform tables.
void kavroInitializeLibrary();
// Nothing to release: the tables live for the whole run.
void kavroCloseLibrary();
// Sets up the calling thread's floating-point unit.
void kavroInitializeTask();
void kavroCloseTask();
// Builds the transform tables only.
void kavroInitializeTables();
