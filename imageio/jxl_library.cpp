#include "jxl_library.h"

#include <dlfcn.h>

#include "opened_libraries.h"

namespace monocolor {
namespace {

void* Open(const char* name, std::string& error) {
  void* library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = dlerror();
    error = std::string("JPEG XL needs libjxl (") + name + "), which cannot be opened" +
            (why != nullptr ? std::string(": ") + why : std::string());
  }
  return library;
}

template <typename Function>
bool Find(void* library, const char* libraryName, const char* name, Function& out,
          std::string& error) {
  out = reinterpret_cast<Function>(dlsym(library, name));
  if (out == nullptr)
    error = std::string("JPEG XL needs libjxl's ") + name + ", which " + libraryName +
            " lacks: another version of libjxl than this was built for";
  return out != nullptr;
}

}  // namespace

bool OpenJxlLibrary(const char* jxlName, const char* threadsName, JxlLibrary& out,
                    std::string& error) {
  void* const jxl = Open(jxlName, error);
  if (jxl == nullptr) return false;
  void* const threads = Open(threadsName, error);
  if (threads == nullptr) return false;
  bool found = true;
#define MONOCOLOR_JXL_FIND(name) found = found && Find(jxl, jxlName, #name, out.name, error);
  MONOCOLOR_JXL_FUNCTIONS(MONOCOLOR_JXL_FIND)
#undef MONOCOLOR_JXL_FIND
#define MONOCOLOR_JXL_FIND(name) \
  found = found && Find(threads, threadsName, #name, out.name, error);
  MONOCOLOR_JXL_THREADS_FUNCTIONS(MONOCOLOR_JXL_FIND)
#undef MONOCOLOR_JXL_FIND
  return found;
}

const JxlLibrary* Jxl(std::string& error) {
  struct Opened {
    JxlLibrary library;
    std::string error;
    bool ok = false;
  };
  // Opened on the first call, once, whichever thread makes it.
  static const Opened opened = [] {
    Opened o;
    o.ok = OpenJxlLibrary(MONOCOLOR_LIBJXL, MONOCOLOR_LIBJXL_THREADS, o.library, o.error);
    return o;
  }();
  if (!opened.ok) error = opened.error;
  return opened.ok ? &opened.library : nullptr;
}

}  // namespace monocolor
