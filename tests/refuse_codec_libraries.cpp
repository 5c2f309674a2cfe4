// Preloaded into the command, a machine without libjxl and libheif: dlopen()
// refuses every name that starts with either and opens the rest.
#include <dlfcn.h>

#include <cstring>

extern "C" void* dlopen(const char* name, int flags) {
  using Open = void* (*)(const char*, int);
  static const Open real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "dlopen"));
  if (name != nullptr &&
      (std::strncmp(name, "libjxl", 6) == 0 || std::strncmp(name, "libheif", 7) == 0))
    return nullptr;
  return real(name, flags);
}
