/*
 * Fills a table of libheif's functions by looking each one up by name in the library opened at run
 * time. Callers share that one table, or each get the reason there is none.
 */
#include "heif_library.h"

#include "opened_libraries.h"
#include "opened_library.h"

namespace monocolor {

const HeifLibrary* Heif(std::string_view label, std::string& error) {
  struct Opened {
    HeifLibrary library;
    std::string why;
  };
  // Opened on the first call, once, whichever thread makes it.
  static const Opened opened = [] {
    Opened o;
    OpenedLibrary heif = OpenLibrary(MONOCOLOR_LIBHEIF);
#define MONOCOLOR_HEIF_FIND(name) Find(heif, #name, o.library.name);
    MONOCOLOR_HEIF_FUNCTIONS(MONOCOLOR_HEIF_FIND)
#undef MONOCOLOR_HEIF_FIND
    o.why = heif.why;
    return o;
  }();
  // The stored reason leaves out the label, since later callers may pass another.
  if (!opened.why.empty()) error = std::string(label) + " needs " + opened.why;
  return opened.why.empty() ? &opened.library : nullptr;
}

}  // namespace monocolor
