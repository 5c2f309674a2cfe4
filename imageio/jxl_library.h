// libjxl and its thread runner, opened on the first JPEG XL file: loaded at
// start, libjxl and the SIMD library under it cost every run of the command
// milliseconds, a JPEG's or --version's too. Private to imageio.
#pragma once

#include <jxl/decode.h>
#include <jxl/encode.h>
#include <jxl/thread_parallel_runner.h>

#include <string>

namespace monocolor {

// The functions jxl_file.cpp calls, each by its own name.
// clang-format off
#define MONOCOLOR_JXL_FUNCTIONS(X)      \
  X(JxlColorEncodingSetToSRGB)          \
  X(JxlDecoderCloseInput)               \
  X(JxlDecoderCreate)                   \
  X(JxlDecoderDestroy)                  \
  X(JxlDecoderGetBasicInfo)             \
  X(JxlDecoderGetBoxType)               \
  X(JxlDecoderGetColorAsEncodedProfile) \
  X(JxlDecoderGetColorAsICCProfile)     \
  X(JxlDecoderGetFrameHeader)           \
  X(JxlDecoderGetICCProfileSize)        \
  X(JxlDecoderImageOutBufferSize)       \
  X(JxlDecoderProcessInput)             \
  X(JxlDecoderReleaseBoxBuffer)         \
  X(JxlDecoderSetBoxBuffer)             \
  X(JxlDecoderSetDecompressBoxes)       \
  X(JxlDecoderSetImageOutBuffer)        \
  X(JxlDecoderSetInput)                 \
  X(JxlDecoderSetKeepOrientation)       \
  X(JxlDecoderSetParallelRunner)        \
  X(JxlDecoderSetPreferredColorProfile) \
  X(JxlDecoderSetUnpremultiplyAlpha)    \
  X(JxlDecoderSubscribeEvents)          \
  X(JxlEncoderAddBox)                   \
  X(JxlEncoderAddImageFrame)            \
  X(JxlEncoderCloseBoxes)               \
  X(JxlEncoderCloseInput)               \
  X(JxlEncoderCreate)                   \
  X(JxlEncoderDestroy)                  \
  X(JxlEncoderFrameSettingsCreate)      \
  X(JxlEncoderGetError)                 \
  X(JxlEncoderInitBasicInfo)            \
  X(JxlEncoderInitFrameHeader)          \
  X(JxlEncoderProcessOutput)            \
  X(JxlEncoderSetBasicInfo)             \
  X(JxlEncoderSetCodestreamLevel)       \
  X(JxlEncoderSetColorEncoding)         \
  X(JxlEncoderSetFrameDistance)         \
  X(JxlEncoderSetFrameHeader)           \
  X(JxlEncoderSetFrameLossless)         \
  X(JxlEncoderSetICCProfile)            \
  X(JxlEncoderSetParallelRunner)        \
  X(JxlEncoderUseBoxes)
// clang-format on
#define MONOCOLOR_JXL_THREADS_FUNCTIONS(X) \
  X(JxlThreadParallelRunner) X(JxlThreadParallelRunnerCreate) X(JxlThreadParallelRunnerDestroy)

struct JxlLibrary {
#define MONOCOLOR_JXL_MEMBER(name) decltype(&::name) name = nullptr;
  MONOCOLOR_JXL_FUNCTIONS(MONOCOLOR_JXL_MEMBER)
  MONOCOLOR_JXL_THREADS_FUNCTIONS(MONOCOLOR_JXL_MEMBER)
#undef MONOCOLOR_JXL_MEMBER
};

// libjxl and its threads by the names this was built against, opened once
// for every caller and kept, as the loader would keep them; nullptr, with
// why, when either cannot be opened or lacks a function.
const JxlLibrary* Jxl(std::string& error);

}  // namespace monocolor
