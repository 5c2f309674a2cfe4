// The monocolor command as a user runs it: through the shell, in a fresh
// directory of the test's own.
#pragma once

#include <gtest/gtest.h>
#include <monocolor/imageio/file_io.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace monocolor::testing {

inline constexpr char kCommand[] = MONOCOLOR_COMMAND;

// One word for the shell, whatever it holds.
inline std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Whether every line said is a warning of what an output cannot hold.
inline bool OnlyWarnings(const std::string& err) {
  for (std::size_t at = 0; at < err.size(); at = err.find('\n', at) + 1)
    if (err.substr(at, err.find('\n', at) - at).find(": warning: ") == std::string::npos)
      return false;
  return true;
}

struct Result {
  int status;  // the exit status, or -1 when a signal ended it
  std::string err;
};

class Command : public TempDirTest {
 protected:
  // Runs the command through the shell: before goes in front of it (a
  // ulimit, a change of user), after behind it (redirections; standard output
  // is thrown away unless after says otherwise).
  Result Run(const std::vector<std::string>& args, const std::string& before = "",
             const std::string& after = ">/dev/null") {
    std::string command = before + Quote(program);
    for (const auto& a : args) command += " " + Quote(a);
    const std::filesystem::path err = dir / ".stderr";
    const int status = std::system((command + " 2>" + Quote(err) + " " + after).c_str());
    std::ifstream in(err);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(err);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
  }

  // The status of a run that may say nothing but warnings.
  int RunWarningsOnly(const std::vector<std::string>& args) {
    const Result r = Run(args);
    EXPECT_TRUE(OnlyWarnings(r.err)) << r.err;
    return r.status;
  }

  std::string In(const std::string& name) { return (dir / name).string(); }

  void Put(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    std::string error;
    EXPECT_TRUE(WriteFile(In(name), bytes, error)) << name << ": " << error;
  }
  std::vector<std::uint8_t> Get(const std::string& name) {
    std::vector<std::uint8_t> bytes;
    std::string error;
    EXPECT_TRUE(ReadFile(In(name), bytes, error)) << name << ": " << error;
    return bytes;
  }

  // The files in dir, to show that nothing is left behind.
  std::vector<std::string> Listing() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
      names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string program = kCommand;  // what Run runs
};

}  // namespace monocolor::testing
