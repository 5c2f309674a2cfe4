/*
 * Opens shared libraries at run time and looks functions up in them, keeping the first failure's
 * reason in why.
 */
#include "opened_library.h"

#include <dlfcn.h>

namespace monocolor {

OpenedLibrary OpenLibrary(const char* name) {
  // RTLD_NOW makes unresolved symbols fail here, not at a later call; why starts as the name,
  // which the failure text continues.
  OpenedLibrary library{dlopen(name, RTLD_NOW | RTLD_LOCAL), name};
  if (library.handle == nullptr) {
    const char* why = dlerror();
    library.why += ", which cannot be opened";
    if (why != nullptr) library.why += std::string(": ") + why;
  } else {
    library.why.clear();
  }
  return library;
}

void* FindFunction(OpenedLibrary& library, const char* name) {
  // On glibc a null handle is RTLD_DEFAULT, which would search the whole process.
  if (library.handle == nullptr) return nullptr;
  void* const function = dlsym(library.handle, name);
  // Later misses still return nullptr but keep the first one's text.
  if (function == nullptr && library.why.empty()) {
    Dl_info info{};
    const char* file = dladdr(library.handle, &info) != 0 && info.dli_fname != nullptr
                           ? info.dli_fname
                           : "the library";
    library.why =
        std::string(file) + ", which lacks " + name + ": another version than this was built for";
  }
  return function;
}

}  // namespace monocolor
