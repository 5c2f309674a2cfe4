// Which files a run reads and which it writes: INPUT OUTPUT, or many inputs
// named into a directory (-o), beside themselves (--suffix) or over
// themselves (--in-place), directories walked with --recursive.
#pragma once

#include <monocolor/imageio/image_file.h>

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

struct Naming {
  std::string outputDir;             // -o DIR
  std::string suffix;                // --suffix: "x.jpg" is written as "x<suffix>.jpg"
  bool inPlace = false;              // --in-place
  bool recursive = false;            // --recursive
  std::optional<FileFormat> format;  // --format: the outputs' extension follows it
};

struct JobList {
  std::vector<Job> jobs;        // in the order of the names given, each directory's files sorted
  std::size_t notImages = 0;    // inputs that are no image, named or met in directories
  std::size_t carrySuffix = 0;  // inputs whose name ends in --suffix already
  std::vector<std::string> skipped;  // a line for each of those, in order
  // Inputs that fail before any work (a directory without -r), a line each.
  std::vector<std::string> failed;
  bool batch = false;  // not the INPUT OUTPUT form
};

// The name an output of format gets for input under the naming: the input's
// own name, the suffix before its extension, and with --format the format's
// extension in place of one that names another format ("x.jpg" becomes
// "x.webp", "x.jpeg" stays).
std::string OutputFileName(const std::string& input, const Naming& naming);

// The jobs for the names on the command line. False with a usage problem:
// a wrong combination of options, an input with no name to write under, two
// jobs that would write one file, an output that is an input (by name or as
// the same file) other than with --in-place. Inputs that hold no image by
// their first bytes (and whose extension names no format) are skipped, and
// so are those whose name ends in --suffix already.
bool PlanJobs(const std::vector<std::string>& names, const Naming& naming, JobList& list,
              std::string& problem);

// Makes -o DIR when missing, made set when it did, and places each job's
// output in it as it is now; false with the problem.
bool MakeOutputDir(const Naming& naming, JobList& list, bool& made, std::string& problem);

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
