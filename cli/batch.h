// Which files a run reads and which it writes: INPUT OUTPUT, or many inputs
// named into a directory (-o), beside themselves (--suffix) or over
// themselves (--in-place), directories walked with --recursive.
#pragma once

#include <monocolor/imageio/image_file.h>
#include <monocolor/pipeline/place.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace monocolor {

// Worker index of count: the share of a list of inputs one of count workers
// takes, each the inputs whose position in the sorted list is index modulo
// count (--shard index/count).
struct Shard {
  std::uint64_t index = 0, count = 1;
};

// Whether the input at position in the sorted list is shard's.
inline bool InShard(const Shard& shard, std::uint64_t position) {
  return position % shard.count == shard.index;
}

// "3/8", or "$NAME/8" with NAME an environment variable holding the index
// (JOB_COMPLETION_INDEX of an indexed job): the shard, or false with the
// problem. The index is from 0 to count - 1.
bool ParseShard(const std::string& text, Shard& shard, std::string& problem);

// The names in a list: a line each, or each ended by a NUL when nul (-0),
// from the file at path or from standard input for "-"; empty lines (and
// a line's ending \r) are no names. False with the problem.
bool ReadNameList(const std::string& path, bool nul, std::vector<std::string>& names,
                  std::string& problem);

// What --report says of one input, a line of it.
struct ReportEntry {
  std::string input, output;
  const char* status = "failed";  // "done", "skipped" or "failed"
  std::string error;              // why skipped or failed: the line the command prints
  std::uint64_t pixels = 0, bytesIn = 0, bytesOut = 0;
  double seconds = 0;
};

// entry as a JSON object on one line, ended by a newline; names that are no
// UTF-8 have their bytes beyond ASCII written as \u00XX.
std::string ReportLine(const ReportEntry& entry);

struct Naming {
  std::string outputDir;             // -o DIR
  std::string suffix;                // --suffix: "x.jpg" is written as "x<suffix>.jpg"
  bool inPlace = false;              // --in-place
  bool recursive = false;            // --recursive
  std::optional<FileFormat> format;  // --format: the outputs' extension follows it
  // --shard: the inputs, named and walked, are sorted by path and this
  // share of them taken, before any is opened.
  std::optional<Shard> shard;
  // The last this many names came from --files-from: with -o DIR, each
  // relative one keeps its folders below DIR (made as they are reached).
  std::size_t listed = 0;
};

// An input named or met that is not worked: the line that says why.
struct Unworked {
  std::string input, line;
};

struct JobList {
  std::vector<Job> jobs;          // in the order of the names given, each directory's files sorted
  std::size_t notImages = 0;      // inputs that are no image, named or met in directories
  std::size_t carrySuffix = 0;    // inputs whose name ends in --suffix already
  std::size_t sameFile = 0;       // in place, inputs named before by another name
  std::vector<Unworked> skipped;  // each of those, in order
  // Inputs that fail before any work (a directory without -r).
  std::vector<Unworked> failed;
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

}  // namespace monocolor
