// The table of the codecs built here, and what is read from it: names,
// extensions, and formats by content.
#include <monocolor/imageio/image_file.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <vector>

#include "codec_list.h"

namespace monocolor {

// Each codec file's row.
#define MONOCOLOR_CODEC(Name) extern const Codec k##Name##Codec;
// The list is expanded twice, here into declarations and below into pointers, so the two cannot
// drift apart.
MONOCOLOR_CODECS
#undef MONOCOLOR_CODEC

namespace {

#define MONOCOLOR_CODEC(Name) &k##Name##Codec,
// The list's order matters: the lookups below return the first row that matches, and the name
// lists follow it.
constexpr const Codec* kCodecs[] = {MONOCOLOR_CODECS};
#undef MONOCOLOR_CODEC

// Letters are taken as unsigned char because tolower is undefined for negative values other than
// EOF. Different lengths compare unequal.
bool SameLetters(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
    return std::tolower(x) == std::tolower(y);
  });
}

}  // namespace

std::span<const Codec* const> Codecs() { return kCodecs; }

// A format without a row gets the first one, so the reference is always to a codec, though perhaps
// not of that format.
const Codec& CodecOf(FileFormat format) {
  for (const Codec* c : kCodecs)
    if (c->format == format) return *c;
  return *kCodecs[0];
}

std::string_view FormatName(FileFormat format) { return CodecOf(format).name; }

std::optional<FileFormat> FormatOfName(std::string_view name) {
  for (const Codec* c : kCodecs) {
    if (SameLetters(name, c->name)) return c->format;
    for (std::string_view e : c->extensions)
      if (SameLetters(name, e)) return c->format;
  }
  return std::nullopt;
}

// Three names a, b and c give "a, b or c"; a single one stands alone.
std::string FormatNameList() {
  std::string list;
  for (std::size_t i = 0; i < std::size(kCodecs); ++i) {
    if (i > 0) list += i + 1 == std::size(kCodecs) ? " or " : ", ";
    list += kCodecs[i]->name;
  }
  return list;
}

// The labels that pass are gathered first, since the word before the final one depends on how many
// there are. A null which takes every codec.
std::string FormatList(std::string_view last, bool (*which)(const Codec&)) {
  std::vector<std::string_view> labels;
  for (const Codec* c : kCodecs)
    if (which == nullptr || which(*c)) labels.push_back(c->label);
  std::string list;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (i > 0) list += i + 1 == labels.size() ? " " + std::string(last) + " " : ", ";
    list += labels[i];
  }
  return list;
}

std::optional<FileFormat> DetectFormat(std::span<const std::uint8_t> file) {
  for (const Codec* c : kCodecs)
    if (c->sniff(file)) return c->format;
  return std::nullopt;
}

// At least 1, also for an unknown format or a codec that does not count: a GIF cut under 13 bytes
// counts 0 and gives 1 here.
std::uint64_t FramesHeld(std::span<const std::uint8_t> file) {
  const std::optional<FileFormat> format = DetectFormat(file);
  const Codec* codec = format ? &CodecOf(*format) : nullptr;
  return codec != nullptr && codec->framesHeld != nullptr
             ? std::max<std::uint64_t>(codec->framesHeld(file), 1)
             : 1;
}

// 0 stands for not known: no codec claims the head, or its own reader finds too little, as GIF's
// does under 10 bytes.
std::uint64_t HeaderPixels(std::span<const std::uint8_t> head) {
  const std::optional<FileFormat> format = DetectFormat(head);
  return format ? CodecOf(*format).headerPixels(head) : 0;
}

// The byte-order mark, then 42 as 16 bits in that order: low byte first after II, high byte first
// after MM.
bool LooksLikeExif(std::span<const std::uint8_t> b) {
  return b.size() >= 4 && ((b[0] == 'I' && b[1] == 'I' && b[2] == 42 && b[3] == 0) ||
                           (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && b[3] == 42));
}

std::string_view ExtensionOf(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  // The directories go first, so that "a.b/c" has no extension; "x.tar.gz" gives "gz". The result
  // is a view into path and lives no longer than its characters.
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.find_last_of('.');
  // ".profile" is a name, not an extension.
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

std::optional<FileFormat> FormatOfPath(std::string_view path) {
  const std::string_view ext = ExtensionOf(path);
  for (const Codec* c : kCodecs)
    for (std::string_view e : c->extensions)
      if (SameLetters(ext, e)) return c->format;
  return std::nullopt;
}

// The codec must hold 16 bits and the options must not bring it down to 8: a non-null answer from
// eightBitsBy means they do.
bool KeepsSixteenBits(FileFormat format, const EncodeOptions& options) {
  const Codec& codec = CodecOf(format);
  return codec.sixteenBits &&
         (codec.eightBitsBy == nullptr || codec.eightBitsBy(options) == nullptr);
}

}  // namespace monocolor
