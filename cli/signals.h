// Interrupts: SIGINT, SIGTERM and SIGHUP end the command without leaving
// temporary files behind.
#pragma once

#include <optional>
#include <string>

#include "batch.h"

namespace monocolor {

// Blocks the three signals in the calling thread, and so in every thread it
// starts afterwards, and starts a thread that waits for them. On one, that
// thread removes every temporary file in flight, ends an open progress line
// with a newline and ends the process with 128 plus the signal's number.
// Call once, before any other thread starts. Standard output's broken pipe
// becomes an error of the write instead of a signal.
void HandleInterrupts();

// The temporary files in flight, each created and renamed or removed under
// the registry's lock so that an interrupt sees every one of them. Each is
// named in a folder held open for it (a duplicate of folder), so that it is
// removed from that very folder whatever its path has become. These work
// whether or not HandleInterrupts was called.
//
// Creates name in folder as openat(O_CREAT | O_EXCL) does; -1 with errno
// set on failure, EINTR once the command is being interrupted.
int CreateTemporaryFile(int folder, const std::string& name, int mode);
// Renames temp over name in folder: with replace false failing with EEXIST
// when name exists; with replace only when what name holds is a file that
// may be replaced: when expected is given, that very file (else ESTALE, the
// name left as it was); else no link (ELOOP) nor directory (EISDIR). Where
// the file system can, the two are exchanged atomically and the one taken
// out checked. 0 or -1 with errno.
int RenameTemporaryFile(int folder, const std::string& temp, const std::string& name, bool replace,
                        const std::optional<FileId>& expected);
// Removes temp from folder.
void RemoveTemporaryFile(int folder, const std::string& temp);

// Whether the progress line on standard error is waiting for its newline.
void SetProgressLineOpen(bool open);

}  // namespace monocolor
