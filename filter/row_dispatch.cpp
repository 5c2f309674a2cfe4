// The one place that picks a row kernel.
#include <monocolor/two_tone_row.h>

#if defined(__x86_64__) || defined(__i386__)
#define MONOCOLOR_X86 1
#include <cpuid.h>
#endif

namespace monocolor {
namespace {

#if defined(MONOCOLOR_X86)
// The kernels of this architecture, fastest first.
constexpr Kernel kFastestFirst[] = {Kernel::AVX2, Kernel::SSSE3, Kernel::SSE2};

// Read from the CPU itself rather than through the compiler's CPU model,
// which a start-up constructor fills in: the Windows module has none.
bool CpuRunsSse2() {
#if defined(__x86_64__)
  return true;  // part of x86-64
#else
  unsigned a, b, c, d;
  return __get_cpuid(1, &a, &b, &c, &d) && (d & bit_SSE2) != 0;
#endif
}

bool CpuRunsSsse3() {
  unsigned a, b, c, d;
  return __get_cpuid(1, &a, &b, &c, &d) && (c & bit_SSSE3) != 0;
}

bool CpuRunsAvx2() {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  if ((c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0) return false;
  // The operating system must save the XMM and YMM registers on a switch.
  unsigned xcr0, xcr0High;
  asm("xgetbv" : "=a"(xcr0), "=d"(xcr0High) : "c"(0));
  if ((xcr0 & 6) != 6) return false;
  return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_AVX2) != 0;
}
#elif defined(__aarch64__)
constexpr Kernel kFastestFirst[] = {Kernel::NEON};
#else
constexpr Kernel kFastestFirst[] = {Kernel::Scalar};
#endif

bool CpuRuns(Kernel kernel) {
  switch (kernel) {
#if defined(MONOCOLOR_X86)
    case Kernel::AVX2:
      return CpuRunsAvx2();
    case Kernel::SSSE3:
      return CpuRunsSsse3();
    case Kernel::SSE2:
      return CpuRunsSse2();
#elif defined(__aarch64__)
    case Kernel::NEON:
      return true;  // Advanced SIMD is part of every 64-bit ARM CPU
#endif
    case Kernel::Scalar:
      return true;
    default:
      return false;
  }
}

}  // namespace

Kernel ResolveKernel(Kernel requested) {
  for (Kernel k : kFastestFirst)
    if ((requested == Kernel::Auto || k <= requested) && CpuRuns(k)) return k;
  return Kernel::Scalar;
}

const char* KernelName(Kernel kernel) {
  switch (kernel) {
    case Kernel::Auto:
      return "auto";
    case Kernel::Scalar:
      return "scalar";
    case Kernel::SSE2:
      return "sse2";
    case Kernel::SSSE3:
      return "ssse3";
    case Kernel::AVX2:
      return "avx2";
    case Kernel::NEON:
      return "neon";
  }
  return "unknown";
}

TwoToneRowFunction TwoToneRowFor(Kernel kernel) {
  switch (kernel) {
#if defined(MONOCOLOR_X86)
    case Kernel::AVX2:
      return TwoToneRow_AVX2;
    case Kernel::SSSE3:
      return TwoToneRow_SSSE3;
    case Kernel::SSE2:
      return TwoToneRow_SSE2;
#elif defined(__aarch64__)
    case Kernel::NEON:
      return TwoToneRow_NEON;
#endif
    default:
      return TwoToneRow_C;
  }
}

}  // namespace monocolor
