// Interrupts: SIGINT, SIGTERM and SIGHUP end the command without leaving
// temporary files behind.
#pragma once

#include <functional>
#include <mutex>
#include <string>

namespace monocolor {

// Blocks the three signals in the calling thread, and so in every thread it
// starts afterwards, and starts a thread that waits for them. On one, that
// thread removes every temporary file in flight, ends an open progress line
// with a newline and ends the process with 128 plus the signal's number.
// Call once, before any other thread starts. Standard output's broken pipe
// becomes an error of the write instead of a signal.
void HandleInterrupts();

// Whether the progress line on standard error is waiting for its newline.
void SetProgressLineOpen(bool open);

// What an interrupt prints last, asked of note when it comes (after the
// progress line's newline): what was done and what was left. An empty
// function prints nothing; the batch sets it while it runs.
void SetInterruptNote(std::function<std::string()> note);

// Held while anything is written to the terminal's progress line: an
// interrupt takes it for good before its newline, so that no bar is drawn
// after it.
std::mutex& TerminalLock();

}  // namespace monocolor
