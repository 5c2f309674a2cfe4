// Which files a run reads and which it writes: INPUT OUTPUT, or many inputs
// named into a directory (-o), beside themselves (--suffix) or over
// themselves (--in-place), directories walked with --recursive.
#pragma once

#include <monocolor/imageio/image_file.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace monocolor {

struct Job {
  std::string input, output;  // "-": standard input, standard output
};

struct Naming {
  std::string outputDir;             // -o DIR
  std::string suffix;                // --suffix: "x.jpg" is written as "x<suffix>.jpg"
  bool inPlace = false;              // --in-place
  bool recursive = false;            // --recursive
  std::optional<FileFormat> format;  // --format: the outputs' extension follows it
};

struct JobList {
  std::vector<Job> jobs;      // in the order of the names given, each directory's files sorted
  std::size_t notImages = 0;  // files met in directories that hold no image
  bool batch = false;         // not the INPUT OUTPUT form
};

// The name an output of format gets for input under the naming: the input's
// own name, the suffix before its extension, and with --format the format's
// extension in place of one that names another format ("x.jpg" becomes
// "x.webp", "x.jpeg" stays).
std::string OutputFileName(const std::string& input, const Naming& naming);

// The jobs for the names on the command line. False with a usage problem:
// a wrong combination of options, an input with no name to write under, or
// two jobs that would write one file (or write a file another reads).
bool PlanJobs(const std::vector<std::string>& names, const Naming& naming, JobList& list,
              std::string& problem);

}  // namespace monocolor
