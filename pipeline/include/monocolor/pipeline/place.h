// Where one file's work reads and writes: each file reached from a folder
// the user named, down folders that are never links, so that nothing swapped
// in during the run leads a read or a write elsewhere.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace monocolor {

// A file as the file system tells one from another.
struct FileId {
  std::uint64_t device = 0, inode = 0;
  bool operator==(const FileId&) const = default;
  auto operator<=>(const FileId&) const = default;
};

// What was at a name when the run was planned, for the run to find the same.
struct Found {
  bool exists = false;
  bool link = false;  // a symbolic link, then; target is what it led to
  FileId id;          // the name's own: the link itself when it is one
  FileId target;      // none (all zero) for a link to nothing
};

// A file as the run reaches it: from a folder the user named (the links on
// its path followed, as the user named them), down folders that are never
// links, to its name in the last of them. Each folder is checked on the way
// to be the one planned, so that a folder swapped for a link or another
// folder during the run is never read or written through.
struct Place {
  std::string root;                  // as named: "." for the current folder
  std::optional<FileId> rootId;      // as planned; none when it was not there
  std::vector<std::string> folders;  // below root
  // As planned, one a folder; fewer than folders when the rest are an
  // output's, made as the run reaches them.
  std::vector<FileId> folderIds;
  std::string name;
  Found found;  // what was at name
};

struct Job {
  std::string input, output;  // "-": standard input, standard output
  // Where the run reads and writes them: set by the planning of a batch, or
  // from the names alone as the job starts (Placed).
  std::optional<Place> from = std::nullopt, to = std::nullopt;
};

// A file's id from what stat tells of it.
FileId IdOf(const struct stat& s);

// What is at path now, its links followed for target.
Found FoundAt(const std::string& path);

// job with its input and output placed where they are now, where planning
// did not place them: the INPUT OUTPUT form.
Job Placed(const Job& job);

// The folder a place's file is in, opened: its root by name, each folder
// below it without following a link, each checked to be the one planned;
// missing folders that were not planned are made when make is set. -1 with
// errno on failure, and with replaced saying which folder when one is not
// the one planned.
int OpenFolder(const Place& place, bool make, std::string& replaced);

// The path of place's root and its first folders.
std::string FolderPath(const Place& place, std::size_t folders);

// The place of a file named by path, as the file system has it now; none for
// a name that is no file's ("", "dir/", "..").
std::optional<Place> PlaceOf(const std::string& path);

}  // namespace monocolor
