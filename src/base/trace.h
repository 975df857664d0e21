#pragma once
// Trace output. Library code sends its progress notes to tnlDebugTrace,
// which drops them. tnlTrace is for notes meant to be read: they go to the
// trace file when one is open, else to the debugger output.

// Takes a note ending in "\n" (with printf arguments) and discards it.
void tnlDebugTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Closes the trace file if one is open; with a name (code page 932), creates
// that file anew, replacing one that exists, as the new trace file. Until the
// next call, or when the file cannot be created, traces go to the debugger
// output.
void tnlTraceFile(const char* name);

// Formats at most 4095 characters as printf does. Without a trace file the
// text goes to the debugger output. With one it is written line by line: a
// line ends at "\n", "\r" or "\r\n"; every line is written ending in "\r\n"
// and the file is flushed after it; text after the last line end is
// written as it is.
void tnlTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));
