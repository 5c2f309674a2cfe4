// The one place that lists the row kernels and picks one.
#include <monocolor/two_tone_row.h>

#include <atomic>

#include "two_tone_simd.h"

#if defined(__x86_64__) || defined(__i386__)
#define MONOCOLOR_X86 1
#include <cpuid.h>
#endif

namespace monocolor {
namespace {

bool EveryCpu() { return true; }

#if defined(MONOCOLOR_X86)
// What ask says of this CPU, asked once a process: in a virtual machine
// each CPUID traps to the hypervisor, some microseconds, and kernels are
// resolved for every group of rows a picture streams in. The answer is
// kept in a constant-initialised atomic, which needs no constructor; two
// threads that ask at once both get the CPU's one answer.
template <bool (*ask)()>
bool AskedOnce() {
  static std::atomic<int> known{0};  // 0 not asked yet, 1 no, 2 yes
  int answer = known.load(std::memory_order_relaxed);
  if (answer == 0) {
    answer = ask() ? 2 : 1;
    known.store(answer, std::memory_order_relaxed);
  }
  return answer == 2;
}

// Read from the CPU itself rather than through the compiler's CPU model,
// which a start-up constructor fills in: the Windows module has none.
bool AskSse2() {
#if defined(__x86_64__)
  return true;  // part of x86-64
#else
  unsigned a, b, c, d;
  return __get_cpuid(1, &a, &b, &c, &d) && (d & bit_SSE2) != 0;
#endif
}

bool AskSsse3() {
  unsigned a, b, c, d;
  return __get_cpuid(1, &a, &b, &c, &d) && (c & bit_SSSE3) != 0;
}

bool AskAvx2() {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  if ((c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0) return false;
  // The operating system must save the XMM and YMM registers on a switch.
  unsigned xcr0, xcr0High;
  asm("xgetbv" : "=a"(xcr0), "=d"(xcr0High) : "c"(0));
  if ((xcr0 & 6) != 6) return false;
  return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_AVX2) != 0;
}

#if defined(__x86_64__)
// AVX-512 F, BW and VBMI (the byte permutes the tone rows look colours up
// with), and the operating system saving the mask and 512-bit registers.
bool AskAvx512() {
  if (!AskAvx2()) return false;
  unsigned xcr0, xcr0High;
  asm("xgetbv" : "=a"(xcr0), "=d"(xcr0High) : "c"(0));
  if ((xcr0 & 0xE6) != 0xE6) return false;
  unsigned a, b, c, d;
  const unsigned needed = bit_AVX512F | bit_AVX512BW;
  return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & needed) == needed &&
         (c & bit_AVX512VBMI) != 0;
}
#endif

bool CpuRunsSse2() { return AskedOnce<AskSse2>(); }
bool CpuRunsSsse3() { return AskedOnce<AskSsse3>(); }
bool CpuRunsAvx2() { return AskedOnce<AskAvx2>(); }
#if defined(__x86_64__)
bool CpuRunsAvx512() { return AskedOnce<AskAvx512>(); }
#endif
#endif

constexpr KernelInfo Row(Kernel kernel, TwoToneRowFunction row, bool (*cpuRuns)()) {
  return {kernel, KernelName(kernel), row, cpuRuns};
}

// Constant-initialised, as the Windows module runs no constructors.
constexpr KernelInfo kKernels[] = {
#if defined(MONOCOLOR_X86)
#if defined(__x86_64__)
    // Not for 32-bit code: with eight vector registers, its steps spill, and
    // the module under Wine measured it at 0.6 of the AVX2 row.
    Row(Kernel::AVX512, TwoToneRow_AVX512, CpuRunsAvx512),
#endif
    Row(Kernel::AVX2, TwoToneRow_AVX2, CpuRunsAvx2),
    Row(Kernel::SSSE3, TwoToneRow_SSSE3, CpuRunsSsse3),
    Row(Kernel::SSE2, TwoToneRow_SSE2, CpuRunsSse2),
#elif defined(__aarch64__)
    Row(Kernel::NEON, TwoToneRow_NEON, EveryCpu),  // Advanced SIMD is part of 64-bit ARM
#elif defined(__wasm_simd128__)
    // An engine without 128-bit SIMD refuses the whole module, so any that
    // runs it runs the row.
    Row(Kernel::WASM, TwoToneRow_WASM, EveryCpu),
#endif
    Row(Kernel::Scalar, TwoToneRow_C, EveryCpu),
};

}  // namespace

std::span<const KernelInfo> Kernels() { return kKernels; }

Kernel ResolveKernel(Kernel requested) {
  bool reached = requested == Kernel::Auto;
  for (const KernelInfo& k : kKernels) {
    reached = reached || k.kernel == requested;
    if (reached && k.cpuRuns()) return k.kernel;
  }
  return Kernel::Scalar;
}

TwoToneRowFunction TwoToneRowFor(Kernel kernel) {
  for (const KernelInfo& k : kKernels)
    if (k.kernel == kernel) return k.row;
  return TwoToneRow_C;
}

}  // namespace monocolor
