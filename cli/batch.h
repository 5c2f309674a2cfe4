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
  std::size_t sameFile = 0;     // in place, inputs named before by another name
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

}  // namespace monocolor
