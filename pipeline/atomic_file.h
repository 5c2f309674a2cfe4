// Writing an output so that it is either wholly there or not changed at all.
#pragma once

#include <monocolor/imageio/byte_sink.h>
#include <monocolor/pipeline/place.h>
#include <monocolor/pipeline/recolour.h>
#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace monocolor {

// Whether the command may write path, checked before any work is done and
// again when writing: false with error when path is a directory, when it
// exists and replace is false (the --no-clobber case), or when it exists and
// the user could not write the file itself (as cp decides; a rename alone
// would need only the directory's permission). Follows symbolic links.
bool MayWriteOutput(const std::string& path, bool replace, Failure& error);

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
                         std::span<const std::uint8_t> bytes, bool replace, Failure& error);

// An output written as it is made: opened with every check of
// WriteFileAtomically, its bytes written into the temporary file through
// sink() as they come, committed (on disk, then renamed over the name), or
// abandoned, which leaves nothing: the temporary file is removed, and an
// interrupt removes it too. A device or FIFO takes its bytes only at the
// commit, as WriteFileAtomically writes them (sink() is null).
class OutputFile {
 public:
  OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();  // abandons what was not committed

  bool Open(const Job& job, const std::string& path, bool replace, Failure& error);
  ByteSink* sink();
  // Writes rest after what the sink got, and puts the file in place.
  bool Commit(std::span<const std::uint8_t> rest, Failure& error);
  void Abandon();
  // The errno of the sink's first write that failed; 0 while none has.
  int sinkError() const;

 private:
  class Temporary;
  bool OpenAt(int folder, const std::string& name, bool replace,
              const std::optional<FileId>& expected, Failure& error);

  int folder_ = -1, fd_ = -1;
  std::string name_, temp_;
  bool replace_ = false, into_ = false;
  std::optional<FileId> expected_;
  std::optional<struct stat> existing_;
  std::unique_ptr<Temporary> sink_;
};

// Writes bytes to standard output.
bool WriteStandardOutput(std::span<const std::uint8_t> bytes, Failure& error);

}  // namespace monocolor
