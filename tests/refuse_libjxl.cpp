// Preloaded into the command, a machine without libjxl: dlopen() refuses
// every name that starts with "libjxl" and opens the rest.
#include <dlfcn.h>

#include <cstring>

extern "C" void* dlopen(const char* name, int flags) {
  using Open = void* (*)(const char*, int);
  static const Open real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "dlopen"));
  if (name != nullptr && std::strncmp(name, "libjxl", 6) == 0) return nullptr;
  return real(name, flags);
}
