// Temporary files of outputs in flight, so that an interrupt leaves none.
#pragma once

#include <monocolor/pipeline/place.h>

#include <optional>
#include <string>

namespace monocolor {

// The temporary files in flight, each created and renamed or removed under
// the registry's lock so that an interrupt sees every one of them. Each is
// named in a folder held open for it (a duplicate of folder), so that it is
// removed from that very folder whatever its path has become. These work
// whether or not HandleInterrupts was called.
//
// Creates name in folder as openat(O_RDWR | O_CREAT | O_EXCL) does (read
// back by a writer that goes back into its file); -1 with errno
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

// Removes every temporary file in flight and refuses to make more: for an
// interrupt's clean-up, as the process ends.
void RemoveTemporaryFilesForGood();

}  // namespace monocolor
