// The module as the host sees it: loaded by the system loader under Wine, its
// import bound to the stand-in IMGCTL.DLL, called through its export.
#include <gtest/gtest.h>
#include <monocolor/host_image.h>
#include <monocolor/host_interface.h>
#include <monocolor/two_tone_pass.h>
#include <monocolor/two_tone_row.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fpu.h"
#include "guarded_image.h"
#include "near_integer_colours.h"

namespace monocolor {
namespace {

using testing::GuardedImage;

// Loads the recolouring module as a DLL, calls its exported function on images registered with the
// image library, and compares the resulting bytes with those MonoColorPass gives for an identical
// copy. ImgCtl must exist before the module is loaded, since the module's import binds to it; the
// Plugin fixture keeps that order, and PluginLoad covers the opposite case. A HostImage ties a
// GuardedImage to a handle, the handle goes to setLoop, and the library's lookup count shows how
// often the module asked for it. The hand-written calls pass their arguments through g_frame to
// control the stack pointer, while other tests vary the thread's floating-point state.
constexpr COLORREF kCream = MakeColor(255, 224, 160), kInk = MakeColor(32, 16, 64);

// Keeps the trailing separator, so callers append a file name directly: C:\t\a.exe gives C:\t\.
std::string ExeDir() {
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string dir(path, n);
  return dir.substr(0, dir.find_last_of("\\/") + 1);
}

// Going through void* allows a cast to whatever function type the caller names. Nothing checks
// that type against the export, and a name the module lacks gives null.
template <typename F>
F Proc(HMODULE module, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// The stand-in image library, loaded from its own folder so that the module
// beside this program finds it only once it is loaded.
struct ImgCtl {
  // Must stay the first member: the initialisers below run in declaration order and look their
  // functions up in it. No destructor frees it, so the library remains loaded for the rest of the
  // process.
  HMODULE module = LoadLibraryA((ExeDir() + MONOCOLOR_IMGCTL_RELATIVE_PATH).c_str());
  ImageHandle (*registerImage)(ImageRecord*) =
      Proc<ImageHandle (*)(ImageRecord*)>(module, "ImgCtlRegisterImage");
  void (*unregisterImage)(ImageHandle) = Proc<void (*)(ImageHandle)>(module,
                                                                     "ImgCtlUnregisterImage");
  long (*lookupCount)(ImageHandle) = Proc<long (*)(ImageHandle)>(module, "ImgCtlLookupCount");
};

// An image as the host holds it, registered with the image library; its
// header may then say other than 24 bits uncompressed.
struct HostImage {
  // The height is the one the header claims and may differ from the rows the pixels really have,
  // which is how tests describe top-down or empty images over an ordinary buffer.
  HostImage(ImgCtl& imgctl, GuardedImage& pixels, std::int32_t height, WORD bits = 24,
            DWORD compression = BI_RGB)
      : imgctl(imgctl), held(pixels.width(), height, pixels.pixels()) {
    held.header.biBitCount = bits;
    held.header.biCompression = compression;
    // Registered last, once the header says what the test wants. The library gets the address of a
    // member, so this object must stay where it is until the destructor unregisters it, and the
    // pixels must outlive it.
    handle = imgctl.registerImage(&held.record);
  }
  ~HostImage() { imgctl.unregisterImage(handle); }
  long lookups() const { return imgctl.lookupCount(handle); }

  ImgCtl& imgctl;
  HeldImage held;
  ImageHandle handle = 0;
};

// The same size and seed give the same image, so tests call this twice: once for the pixels the
// module changes and once for the expected result.
GuardedImage RandomImage(std::int32_t width, std::int32_t height, unsigned seed) {
  std::mt19937 rng(seed);
  // Near-integer colours, whose luminance depends on the precision, among
  // random ones.
  const auto& special = testing::kNearIntegerColours;
  return GuardedImage::Dib(width, height, [&](int x, int y) {
    // A third of the pixels come from the table: (1, 2) sums to 3 and takes entry 9 modulo the
    // table's size, while (1, 0) draws a random 24-bit colour.
    return (x + y) % 3 == 0 ? special[(x * 7 + y) % std::size(special)].colour() : rng() & 0xFFFFFF;
  });
}

class Plugin : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fixture's imgctl member is built before SetUp runs, so the library is already loaded
    // when the module's import is resolved below.
    ASSERT_NE(imgctl.module, nullptr) << "IMGCTL.DLL not found";
    plugin = LoadLibraryA((ExeDir() + kModuleFileName).c_str());
    ASSERT_NE(plugin, nullptr) << "error " << GetLastError();
    setLoop = Proc<SetLoopFunction>(plugin, kSetLoopExportName);
    ASSERT_NE(setLoop, nullptr);
  }
  void TearDown() override {
    // TearDown runs even after a failed assertion in SetUp, when the module may never have been
    // loaded.
    if (plugin != nullptr) FreeLibrary(plugin);
  }

  ImgCtl imgctl;
  HMODULE plugin = nullptr;
  SetLoopFunction setLoop = nullptr;
};

TEST(PluginLoad, IsRefusedWithoutImgctl) {
  // An ImgCtl made earlier in the process would leave the library loaded, and the module's import
  // would then bind instead of failing.
  ASSERT_EQ(GetModuleHandleA("IMGCTL.DLL"), nullptr) << "run this test in a process of its own";
  EXPECT_EQ(LoadLibraryA((ExeDir() + kModuleFileName).c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST_F(Plugin, ExportsOneFunctionByNameAndOrdinalOne) {
  // A name pointer whose value fits in 16 bits is taken as an ordinal, so this asks for export
  // number 1.
  EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(plugin, MAKEINTRESOURCEA(1))),
            reinterpret_cast<void*>(setLoop));
  // A module handle is the address the image is mapped at, so the relative addresses in its
  // headers can be added to it directly.
  const auto* base = reinterpret_cast<const std::uint8_t*>(plugin);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  const auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + dir.VirtualAddress);
  EXPECT_STREQ(reinterpret_cast<const char*>(base + exports->Name), kModuleFileName);
  // Ordinals count from Base, so with one function and one name, ordinal 1 is the whole export
  // table.
  EXPECT_EQ(exports->Base, 1u);
  EXPECT_EQ(exports->NumberOfFunctions, 1u);
  EXPECT_EQ(exports->NumberOfNames, 1u);
}

// Arguments live in static storage so that the pushes below cannot move them.
struct CallFrame {
  SetLoopFunction function;
  ImageHandle handle;
  COLORREF bright, dark;
  // In the alignment test spAfter is an input instead: the number of bytes to lower the stack
  // pointer by before the pushes.
  std::uintptr_t spBefore, spAfter;
};
CallFrame g_frame;

TEST_F(Plugin, CalleeRemovesItsTwelveBytesOfArguments) {
  auto pixels = RandomImage(3, 2, 1);
  HostImage image(imgctl, pixels, 2);
  g_frame = {setLoop, image.handle, kCream, kInk, 0, 0};
  // Arguments are pushed last to first. If the callee left them in place, spAfter would be 12
  // below spBefore; the final move restores the stack pointer either way, so the test can report
  // the failure and go on.
  asm volatile(
      "movl %%esp, %[before]\n\t"
      "pushl %[dark]\n\t"
      "pushl %[bright]\n\t"
      "pushl %[handle]\n\t"
      "call *%[function]\n\t"
      "movl %%esp, %[after]\n\t"
      "movl %[before], %%esp\n\t"
      : [before] "=m"(g_frame.spBefore), [after] "=m"(g_frame.spAfter)
      : [handle] "m"(g_frame.handle), [bright] "m"(g_frame.bright), [dark] "m"(g_frame.dark),
        [function] "m"(g_frame.function)
      : "eax", "ecx", "edx", "memory", "cc");
  EXPECT_EQ(g_frame.spAfter, g_frame.spBefore);
  EXPECT_EQ(image.lookups(), 1);
}

// A 32-bit Windows caller owes the callee only 4-byte stack alignment. Calls
// the export with the stack pointer, on entry, at each multiple of 4 modulo 16.
TEST_F(Plugin, RecoloursFromAStackAlignedToOnlyFourBytes) {
  std::printf("the module runs the %s row kernel on this CPU\n",
              KernelName(ResolveKernel(Kernel::Auto)));
  // The export follows the thread's precision, so it is set to double to match the expected pass
  // below.
  testing::ScopedX87ControlWord scoped(
      testing::WithPrecision(testing::ReadX87ControlWord(), Precision::Double));
  for (std::uintptr_t entry : {0u, 4u, 8u, 12u}) {
    auto pixels = RandomImage(67, 23, 7);
    auto expected = RandomImage(67, 23, 7);
    MonoColorPass(expected.pixels(), 67, 23, kCream, kInk);
    HostImage image(imgctl, pixels, 23);
    // Three arguments and the return address take 16 bytes, so the stack
    // pointer at entry is what it is before the pushes, modulo 16.
    g_frame = {setLoop, image.handle, kCream, kInk, 0, (16 - entry) % 16};
    // For entry 4 the offset is 12: the stack pointer is rounded down to 0 modulo 16, lowered by
    // 64 and then 12 to reach 4, and the 16 bytes pushed keep it at 4. The rounding loses the old
    // value, so it can only come back from spBefore.
    asm volatile(
        "movl %%esp, %[before]\n\t"
        "andl $-16, %%esp\n\t"
        "subl $64, %%esp\n\t"
        "subl %[offset], %%esp\n\t"
        "pushl %[dark]\n\t"
        "pushl %[bright]\n\t"
        "pushl %[handle]\n\t"
        "call *%[function]\n\t"
        "movl %[before], %%esp\n\t"
        : [before] "=m"(g_frame.spBefore)
        : [offset] "m"(g_frame.spAfter), [handle] "m"(g_frame.handle), [bright] "m"(g_frame.bright),
          [dark] "m"(g_frame.dark), [function] "m"(g_frame.function)
        : "eax", "ecx", "edx", "memory", "cc");
    EXPECT_EQ(pixels.bytes(), expected.bytes()) << "stack pointer at " << entry << " modulo 16";
    EXPECT_TRUE(pixels.PaddingAndGuardsIntact());
  }
}

TEST_F(Plugin, RecoloursLikeTheFilterAtTheThreadsPrecisionWhateverTheRounding) {
  // The rounding values are the x87 control word's bits 10 and 11: 0x000 nearest, 0x400 down,
  // 0x800 up, 0xC00 towards zero.
  const struct {
    Precision precision;
    std::uint16_t rounding;
  } cases[] = {{Precision::Double, 0x000},   {Precision::Single, 0x000},
               {Precision::Extended, 0x000}, {Precision::Double, 0x400},
               {Precision::Double, 0x800},   {Precision::Double, 0xC00},
               {Precision::Single, 0xC00},   {Precision::Extended, 0x400}};
  const std::uint16_t cw0 = testing::ReadX87ControlWord();
  const std::uint32_t mxcsr0 = testing::ReadMxcsr();
  for (const auto& c : cases) {
    auto pixels = RandomImage(67, 23, 2);
    auto expected = RandomImage(67, 23, 2);
    // Computed before the control state is changed, with the precision passed as an argument, so
    // the case's rounding has no part in the expected bytes.
    MonoColorPass(expected.pixels(), 67, 23, kCream, kInk, c.precision);
    HostImage image(imgctl, pixels, 23);

    const auto cw = static_cast<std::uint16_t>((testing::WithPrecision(cw0, c.precision) & ~0xC00) |
                                               c.rounding);
    // MXCSR holds the same two rounding bits three places higher, so 0x400 becomes 0x2000 and
    // 0xC00 becomes 0x6000.
    const std::uint32_t mxcsr = (mxcsr0 & ~0x6000u) | (c.rounding << 3) | 0x8040;  // FTZ, DAZ
    {
      testing::ScopedX87ControlWord scoped(cw);
      testing::WriteMxcsr(mxcsr);
      setLoop(image.handle, kCream, kInk);
      // Both registers are read before anything is restored, so a call that left either one
      // changed shows here.
      EXPECT_EQ(testing::ReadX87ControlWord(), cw);
      EXPECT_EQ(testing::ReadMxcsr(), mxcsr);
      testing::WriteMxcsr(mxcsr0);
    }
    EXPECT_EQ(pixels.bytes(), expected.bytes())
        << static_cast<int>(c.precision) << " " << c.rounding;
    EXPECT_TRUE(pixels.PaddingAndGuardsIntact());
    EXPECT_EQ(image.lookups(), 1);
  }
}

TEST_F(Plugin, EveryColourAtEveryPrecision) {
  // 4096 by 4096 is 2^24 pixels, so each 24-bit value occurs exactly once: x = 5, y = 2 gives
  // 8197.
  auto all = [](int x, int y) { return static_cast<COLORREF>(y * 4096 + x); };
  for (Precision p : {Precision::Single, Precision::Double, Precision::Extended}) {
    auto pixels = GuardedImage::Dib(4096, 4096, all);
    auto expected = GuardedImage::Dib(4096, 4096, all);
    MonoColorPass(expected.pixels(), 4096, 4096, kInk, kCream, p);
    HostImage image(imgctl, pixels, 4096);
    testing::ScopedX87ControlWord scoped(testing::WithPrecision(testing::ReadX87ControlWord(), p));
    // The colours are swapped compared with the other tests, so every channel falls from dark to
    // bright: red goes from 255 down to 32.
    setLoop(image.handle, kInk, kCream);
    EXPECT_TRUE(pixels.bytes() == expected.bytes()) << static_cast<int>(p);
  }
}

TEST_F(Plugin, LooksUpOnceAndLeavesTopDownEmptyAndOtherFormatsAlone) {
  // The buffer is 5 by 4 pixels in every case and only the header differs. Most rows change a
  // single property from 4 rows, 24 bits and BI_RGB, so each must be enough to stop the module by
  // itself.
  const struct {
    std::int32_t height;
    WORD bits;
    DWORD compression;
  } cases[] = {{-4, 24, BI_RGB},      {0, 24, BI_RGB},  {4, 8, BI_RGB}, {4, 32, BI_RGB},
               {4, 32, BI_BITFIELDS}, {4, 24, BI_RLE8}, {4, 16, BI_RGB}};
  for (const auto& c : cases) {
    auto pixels = RandomImage(5, 4, 3);
    const std::vector<std::uint8_t> before = pixels.bytes();
    HostImage image(imgctl, pixels, c.height, c.bits, c.compression);
    setLoop(image.handle, kCream, kInk);
    EXPECT_EQ(pixels.bytes(), before) << c.height << " " << c.bits << " " << c.compression;
    EXPECT_EQ(image.lookups(), 1);
  }
  // Zero width.
  GuardedImage empty(0, 4, 0);
  HostImage image(imgctl, empty, 4);
  setLoop(image.handle, kCream, kInk);
  EXPECT_TRUE(empty.PaddingAndGuardsIntact());
  EXPECT_EQ(image.lookups(), 1);
}

TEST_F(Plugin, MissingRecordHeaderOrPixelsChangeNothing) {
  const ImageHandle noRecord = imgctl.registerImage(nullptr);
  setLoop(noRecord, kCream, kInk);
  EXPECT_EQ(imgctl.lookupCount(noRecord), 1);
  imgctl.unregisterImage(noRecord);
  // There is no record to count lookups on, so the call only has to return.
  setLoop(0xDEAD, kCream, kInk);  // a handle the library does not know

  auto pixels = RandomImage(5, 4, 4);
  const std::vector<std::uint8_t> before = pixels.bytes();
  HostImage noHeader(imgctl, pixels, 4);
  noHeader.held.record.header = nullptr;
  setLoop(noHeader.handle, kCream, kInk);
  HostImage noPixels(imgctl, pixels, 4);
  noPixels.held.record.pixels = nullptr;
  setLoop(noPixels.handle, kCream, kInk);
  // Both images share one buffer, so this single comparison covers both calls.
  EXPECT_EQ(pixels.bytes(), before);
  EXPECT_EQ(noHeader.lookups(), 1);
  EXPECT_EQ(noPixels.lookups(), 1);
}

TEST_F(Plugin, SecondCallRecoloursTheFirstResult) {
  auto pixels = RandomImage(9, 5, 5);
  auto expected = RandomImage(9, 5, 5);
  MonoColorPass(expected.pixels(), 9, 5, kCream, kInk);
  MonoColorPass(expected.pixels(), 9, 5, kCream, kInk);
  HostImage image(imgctl, pixels, 5);
  testing::ScopedX87ControlWord scoped(
      testing::WithPrecision(testing::ReadX87ControlWord(), Precision::Double));
  setLoop(image.handle, kCream, kInk);
  setLoop(image.handle, kCream, kInk);
  EXPECT_EQ(pixels.bytes(), expected.bytes());
  // One lookup for each call: the module may not reuse the record it found the first time.
  EXPECT_EQ(image.lookups(), 2);
}

TEST_F(Plugin, ThreadsOnDifferentImagesAllComeOutRight) {
  constexpr int kThreads = 8, kCalls = 5;
  constexpr Precision kPrecisions[] = {Precision::Single, Precision::Double, Precision::Extended};
  std::vector<GuardedImage> pixels, expected;
  for (int i = 0; i < kThreads; ++i) {
    // Widths from 31 to 38 vary the row padding: 31 pixels are 93 bytes padded to 96, while 32
    // fill 96 exactly.
    pixels.push_back(RandomImage(31 + i, 17, 10 + i));
    expected.push_back(RandomImage(31 + i, 17, 10 + i));
    for (int k = 0; k < kCalls; ++k)
      MonoColorPass(expected[i].pixels(), 31 + i, 17, MakeColor(i * 30, 200, 7), kInk,
                    kPrecisions[i % 3]);
  }
  std::vector<std::unique_ptr<HostImage>> images;
  // Held by pointer because each record's address is registered and must not move as the vector
  // grows. The pixels vector is complete by now, so its elements no longer move either.
  for (auto& p : pixels) images.push_back(std::make_unique<HostImage>(imgctl, p, 17));
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      // The control word belongs to the thread, so each sets its own precision here, the one its
      // expected image was made with.
      testing::ScopedX87ControlWord scoped(
          testing::WithPrecision(testing::ReadX87ControlWord(), kPrecisions[i % 3]));
      // Each call recolours the previous result, which is why the expected image went through
      // kCalls passes.
      for (int k = 0; k < kCalls; ++k) setLoop(images[i]->handle, MakeColor(i * 30, 200, 7), kInk);
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(pixels[i].bytes(), expected[i].bytes()) << i;
    EXPECT_EQ(images[i]->lookups(), kCalls);
  }
}

// The floating-point control state a new thread starts with.
std::uint16_t NewThreadControlWord() {
  std::uint16_t cw = 0;
  // Joining before the return makes the value complete and keeps cw alive while the thread writes
  // it.
  std::thread([&] { cw = testing::ReadX87ControlWord(); }).join();
  return cw;
}

TEST(PluginFpuState, LoadCallThreadsAndUnloadLeaveItAlone) {
  ImgCtl imgctl;
  ASSERT_NE(imgctl.module, nullptr);
  // Taken before the module is loaded, as the baseline for a thread started afterwards.
  const std::uint16_t threadCw = NewThreadControlWord();
  const std::uint32_t mxcsr0 = testing::ReadMxcsr();
  // The mask clears the precision and rounding fields, both of which read as zero for single and
  // nearest, and keeps the exception masks.
  const std::uint16_t cw = 0x007F & testing::ReadX87ControlWord();  // single precision, nearest
  testing::ScopedX87ControlWord scoped(static_cast<std::uint16_t>(cw | 0x0800));  // round up
  // 0x2000 rounds down here while the x87 unit rounds up, so neither register holds its usual
  // state or mirrors the other.
  const std::uint32_t mxcsr = (mxcsr0 & ~0x6000u) | 0x2000 | 0x8040;
  testing::WriteMxcsr(mxcsr);
  auto unchanged = [&](const char* when) {
    EXPECT_EQ(testing::ReadX87ControlWord(), cw | 0x0800) << when;
    EXPECT_EQ(testing::ReadMxcsr(), mxcsr) << when;
  };

  HMODULE plugin = LoadLibraryA((ExeDir() + kModuleFileName).c_str());
  ASSERT_NE(plugin, nullptr);
  unchanged("after load");
  EXPECT_EQ(NewThreadControlWord(), threadCw);  // thread attach and detach
  unchanged("after a thread");
  auto pixels = RandomImage(4, 4, 6);
  HostImage image(imgctl, pixels, 4);
  Proc<SetLoopFunction>(plugin, kSetLoopExportName)(image.handle, kCream, kInk);
  unchanged("after a call");
  // The image is still registered at this point; its destructor needs only the image library,
  // which stays loaded.
  EXPECT_TRUE(FreeLibrary(plugin));
  unchanged("after unload");
  // The scoped object restores the x87 control word; MXCSR is put back by hand.
  testing::WriteMxcsr(mxcsr0);
}

}  // namespace
}  // namespace monocolor
