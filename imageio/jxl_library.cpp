/*
 * Opens the codec and thread libraries, then gives callers one shared table of their functions, or
 * the reason there is none.
 */
#include "jxl_library.h"

#include "opened_libraries.h"
#include "opened_library.h"

namespace monocolor {

const JxlLibrary* Jxl(std::string& error) {
  struct Opened {
    JxlLibrary library;
    std::string why;
  };
  // Opened on the first call, once, whichever thread makes it.
  static const Opened opened = [] {
    Opened o;
    OpenedLibrary jxl = OpenLibrary(MONOCOLOR_LIBJXL),
                  threads = OpenLibrary(MONOCOLOR_LIBJXL_THREADS);
// JxlDecoderCreate, say, is looked up by that string and stored in the member so named.
#define MONOCOLOR_JXL_FIND(name) Find(jxl, #name, o.library.name);
    MONOCOLOR_JXL_FUNCTIONS(MONOCOLOR_JXL_FIND)
#undef MONOCOLOR_JXL_FIND
#define MONOCOLOR_JXL_FIND(name) Find(threads, #name, o.library.name);
    MONOCOLOR_JXL_THREADS_FUNCTIONS(MONOCOLOR_JXL_FIND)
#undef MONOCOLOR_JXL_FIND
    o.why = !jxl.why.empty() ? jxl.why : threads.why;
    return o;
  }();
  // A failure is kept too: later calls report it without trying again. Success leaves error
  // untouched.
  if (!opened.why.empty()) error = "JPEG XL needs " + opened.why;
  return opened.why.empty() ? &opened.library : nullptr;
}

}  // namespace monocolor
