// Interrupts: SIGINT, SIGTERM and SIGHUP end the command without leaving
// temporary files behind.
#pragma once

#include <string>

namespace monocolor {

// Blocks the three signals in the calling thread, and so in every thread it
// starts afterwards, and starts a thread that waits for them. On one, that
// thread removes every temporary file in flight, ends an open progress line
// with a newline and ends the process with 128 plus the signal's number.
// Call once, before any other thread starts. Standard output's broken pipe
// becomes an error of the write instead of a signal.
void HandleInterrupts();

// The temporary files in flight, each created and renamed or removed under
// the registry's lock so that an interrupt sees every one of them. These work
// whether or not HandleInterrupts was called.
//
// Creates path as open(O_CREAT | O_EXCL) does; -1 with errno set on failure,
// EINTR once the command is being interrupted.
int CreateTemporaryFile(const std::string& path, int mode);
// Renames temp to path, replacing what is there or, with replace false,
// failing with EEXIST when path exists; 0 or -1 with errno.
int RenameTemporaryFile(const std::string& temp, const std::string& path, bool replace);
// Removes temp.
void RemoveTemporaryFile(const std::string& temp);

// Whether the progress line on standard error is waiting for its newline.
void SetProgressLineOpen(bool open);

}  // namespace monocolor
