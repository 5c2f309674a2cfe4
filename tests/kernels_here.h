// The row kernels of this architecture that this CPU runs, each to be tested
// on its own; the others are named and left out.
#pragma once

#include <monocolor/two_tone_row.h>

#include <cstdio>
#include <vector>

namespace monocolor {

inline std::vector<Kernel> KernelsThatRunHere() {
  std::vector<Kernel> kernels;
  for (const KernelInfo& k : Kernels())
    if (k.cpuRuns())
      kernels.push_back(k.kernel);
    else
      std::printf("kernel %s does not run here; not tested\n", k.name);
  return kernels;
}

}  // namespace monocolor
