// Writing an output so that it is either wholly there or not changed at all.
#pragma once

#include <monocolor/pipeline/place.h>

#include <cstdint>
#include <span>
#include <string>

namespace monocolor {

// Whether the command may write path, checked before any work is done and
// again when writing: false with error when path is a directory, when it
// exists and replace is false (the --no-clobber case), or when it exists and
// the user could not write the file itself (as cp decides; a rename alone
// would need only the directory's permission). Follows symbolic links.
bool MayWriteOutput(const std::string& path, bool replace, std::string& error);

// Writes bytes to path, job's output or a file numbered beside it, in the
// folder job's output is placed in (see Placed), through a temporary file
// there renamed over the name only once it is complete and on disk. Nothing
// is written through a folder or a name that became a symbolic link since
// the job was planned, and an output that was the job's input replaces only
// that very file. A symbolic link that was there when the job was planned
// is written through: its target is replaced and the link stays. A file that
// is replaced keeps its mode, and its owner and group where the process may
// set them. A device or FIFO that exists is written into as it is. On
// failure path is as it was, no temporary file is left, and error says what
// went wrong.
bool WriteFileAtomically(const Job& job, const std::string& path,
                         std::span<const std::uint8_t> bytes, bool replace, std::string& error);

// Writes bytes to standard output.
bool WriteStandardOutput(std::span<const std::uint8_t> bytes, std::string& error);

}  // namespace monocolor
