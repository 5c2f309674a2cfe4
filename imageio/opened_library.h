// Codec libraries opened when a file first needs them rather than loaded at
// every start of the command, by the names (SONAMEs) the build found them
// by. Private to imageio.
#pragma once

#include <string>

namespace monocolor {

// A library as its opening left it: open, or why not ("libjxl.so.0.7,
// which cannot be opened: ...").
struct OpenedLibrary {
  void* handle = nullptr;
  std::string why;
};

// The library by name, kept open for the process as the loader would keep
// it.
OpenedLibrary OpenLibrary(const char* name);

// The function of that name in the library, or nullptr with why.
void* FindFunction(OpenedLibrary& library, const char* name);

template <typename Function>
bool Find(OpenedLibrary& library, const char* name, Function& out) {
  out = reinterpret_cast<Function>(FindFunction(library, name));
  return out != nullptr;
}

}  // namespace monocolor
