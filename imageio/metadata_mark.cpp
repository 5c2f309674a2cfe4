// The mark of what the command wrote: XMP properties at the level of the
// packet's text, as xmp_extended.cpp works, and EXIF's Software through
// libexif.
#include <monocolor/imageio/metadata.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "exif_block.h"
#include "metadata_text.h"

#ifndef MONOCOLOR_VERSION
#define MONOCOLOR_VERSION "unknown"
#endif

namespace monocolor {
namespace {

constexpr std::string_view kMarkPrefix = "monocolor";
constexpr std::string_view kMapName = "Map", kStrengthName = "Strength",
                           kInterpolateName = "Interpolate", kBlendName = "Blend",
                           kDitherName = "Dither", kEqualizeName = "Equalize";
constexpr std::string_view kDescriptionStart = "<rdf:Description",
                           kDescriptionEnd = "</rdf:Description>", kRdfEnd = "</rdf:RDF>";

// The packet SetXmpMark makes from nothing, its description where the mark
// goes.
constexpr std::string_view kPacketStart =
    "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
    "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">";
constexpr std::string_view kPacketEnd = "</rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";

std::size_t SkipSpaces(std::string_view s, std::size_t p) {
  while (p < s.size() && IsXmlSpace(s[p])) ++p;
  return p;
}

// The values looked at, namespaces and the mark's words (a map of 16 stops
// is 192 bytes), are short: a longer one is none of them, and a hostile
// packet costs its length a few hundred times at most.
constexpr std::size_t kMostValueBytes = 512;

// The quoted value at p (p at '=' or the spaces before it): its text, and
// where the value ends past its closing quote; npos when there is none.
std::size_t QuotedValue(std::string_view s, std::size_t p, std::string_view& value) {
  p = SkipSpaces(s, p);
  if (p == s.size() || s[p] != '=') return s.npos;
  p = SkipSpaces(s, p + 1);
  if (p == s.size() || (s[p] != '"' && s[p] != '\'')) return s.npos;
  const std::size_t close = s.substr(0, p + 1 + kMostValueBytes).find(s[p], p + 1);
  if (close == s.npos) return s.npos;
  value = s.substr(p + 1, close - p - 1);
  return close + 1;
}

// Every prefix the packet binds to the mark's namespace.
std::set<std::string, std::less<>> MarkPrefixes(std::string_view xmp) {
  constexpr std::string_view kXmlns = "xmlns:";
  std::set<std::string, std::less<>> prefixes;
  for (std::size_t at = xmp.find(kXmlns); at != xmp.npos; at = xmp.find(kXmlns, at + 1)) {
    std::size_t p = at + kXmlns.size();
    while (p < xmp.size() && IsXmlNameChar(xmp[p])) ++p;
    std::string_view value;
    if (p > at + kXmlns.size() && QuotedValue(xmp, p, value) != xmp.npos && value == kMarkNamespace)
      prefixes.emplace(xmp.substr(at + kXmlns.size(), p - at - kXmlns.size()));
  }
  return prefixes;
}

// A property as an attribute (P:Name="value", from the spaces before it) or
// an element (<P:Name>value</P:Name>, as XMP toolkits rewrite attributes).
struct Property {
  std::size_t start, end;
  std::string_view value;
};

// The first property name under one of prefixes from from on. Each
// occurrence is looked at within a bounded reach, so that a hostile packet
// costs its length a few times.
bool FindProperty(std::string_view xmp, const std::set<std::string, std::less<>>& prefixes,
                  std::string_view name, std::size_t from, Property& found) {
  const std::string colonName = ":" + std::string(name);
  for (std::size_t at = xmp.find(colonName, from); at != xmp.npos;
       at = xmp.find(colonName, at + 1)) {
    const std::size_t p = at + colonName.size();
    if (p < xmp.size() && (IsXmlNameChar(xmp[p]) || xmp[p] == ':')) continue;
    std::size_t q = at;
    while (q > 0 && IsXmlNameChar(xmp[q - 1])) --q;
    const std::string_view prefix = xmp.substr(q, at - q);
    if (q == 0 || prefix.empty() || !prefixes.contains(prefix)) continue;
    if (xmp[q - 1] == '<') {
      const std::size_t open = XmlTagEnd(xmp.substr(0, p + kMostValueBytes), p);
      if (open == xmp.npos) continue;
      if (xmp[open - 2] == '/') {
        found = {q - 1, open, {}};
        return true;
      }
      const std::string close = "</" + std::string(prefix) + colonName + ">";
      const std::size_t closing = xmp.substr(0, open + kMostValueBytes).find(close, open);
      if (closing == xmp.npos) continue;
      found = {q - 1, closing + close.size(), xmp.substr(open, closing - open)};
      return true;
    }
    if (!IsXmlSpace(xmp[q - 1])) continue;
    std::string_view value;
    const std::size_t end = QuotedValue(xmp, p, value);
    if (end == xmp.npos) continue;
    std::size_t start = q;
    while (start > 0 && IsXmlSpace(xmp[start - 1])) --start;
    found = {start, end, value};
    return true;
  }
  return false;
}

// Whether the description tag declares the mark's namespace and says
// nothing but its rdf:about and namespaces.
bool BareOfOurs(std::string_view tag) {
  bool ours = false;
  std::size_t p = kDescriptionStart.size();
  while (true) {
    p = SkipSpaces(tag, p);
    if (p == tag.size() || tag[p] == '/' || tag[p] == '>') return ours;
    const std::size_t name = p;
    while (p < tag.size() && (IsXmlNameChar(tag[p]) || tag[p] == ':')) ++p;
    const std::string_view attribute = tag.substr(name, p - name);
    std::string_view value;
    p = QuotedValue(tag, p, value);
    if (p == tag.npos) return false;
    if (attribute.starts_with("xmlns:"))
      ours = ours || value == kMarkNamespace;
    else if (attribute != "rdf:about")
      return false;
  }
}

struct Range {
  std::size_t start, end;
};

// The text without the ranges, which come in order; one overlapping the
// one before goes with it.
std::string Without(std::string_view text, const std::vector<Range>& ranges) {
  std::string out;
  std::size_t from = 0;
  for (const Range& r : ranges) {
    if (r.start >= from) out.append(text.substr(from, r.start - from));
    from = std::max(from, r.end);
  }
  out.append(text.substr(from));
  return out;
}

// The descriptions the mark's going left empty, with the spaces before them.
void RemoveEmptyDescriptions(std::string& xmp) {
  std::vector<Range> empty;
  for (std::size_t at = xmp.find(kDescriptionStart); at != xmp.npos;) {
    const std::size_t tagEnd = XmlTagEnd(xmp, at);
    if (tagEnd == xmp.npos) break;
    std::size_t end = xmp.npos;
    if (BareOfOurs(std::string_view(xmp).substr(at, tagEnd - at))) {
      const std::size_t next = SkipSpaces(xmp, tagEnd);
      if (xmp[tagEnd - 2] == '/')
        end = tagEnd;
      else if (xmp.compare(next, kDescriptionEnd.size(), kDescriptionEnd) == 0)
        end = next + kDescriptionEnd.size();
    }
    if (end != xmp.npos) {
      std::size_t start = at;
      while (start > 0 && IsXmlSpace(xmp[start - 1])) --start;
      empty.push_back({start, end});
    }
    at = xmp.find(kDescriptionStart, end != xmp.npos ? end : tagEnd);
  }
  if (!empty.empty()) xmp = Without(xmp, empty);
}

// Text as an attribute's value.
std::string Escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

std::string_view MarkSoftware() { return "monocolor " MONOCOLOR_VERSION; }

std::optional<RecolourMark> XmpMark(std::string_view xmp) {
  const auto prefixes = MarkPrefixes(xmp);
  Property map, strength, interpolate, blend, dither, equalize;
  if (prefixes.empty() || !FindProperty(xmp, prefixes, kMapName, 0, map)) return std::nullopt;
  RecolourMark mark{std::string(map.value), {}};
  if (FindProperty(xmp, prefixes, kStrengthName, 0, strength)) mark.strength = strength.value;
  // Marks made before the spaces have none: they mixed the sRGB numbers.
  if (FindProperty(xmp, prefixes, kInterpolateName, 0, interpolate))
    mark.interpolate = interpolate.value;
  if (FindProperty(xmp, prefixes, kBlendName, 0, blend)) mark.blend = blend.value;
  mark.dither = FindProperty(xmp, prefixes, kDitherName, 0, dither) && dither.value == "true";
  mark.equalize =
      FindProperty(xmp, prefixes, kEqualizeName, 0, equalize) && equalize.value == "true";
  return mark;
}

void RemoveXmpMark(std::string& xmp) {
  const auto prefixes = MarkPrefixes(xmp);
  if (prefixes.empty()) return;
  std::vector<Range> properties;
  for (std::string_view name :
       {kMapName, kStrengthName, kInterpolateName, kBlendName, kDitherName, kEqualizeName}) {
    Property p;
    for (std::size_t from = 0; FindProperty(xmp, prefixes, name, from, p); from = p.end)
      properties.push_back({p.start, p.end});
  }
  std::sort(properties.begin(), properties.end(),
            [](const Range& a, const Range& b) { return a.start < b.start; });
  xmp = Without(xmp, properties);
  RemoveEmptyDescriptions(xmp);
  if (xmp == std::string(kPacketStart) + std::string(kPacketEnd)) xmp.clear();
}

bool SetXmpMark(std::string& xmp, const RecolourMark& mark) {
  const std::string prefix(kMarkPrefix);
  const std::string description =
      std::string(kDescriptionStart) + " rdf:about=\"\" xmlns:" + prefix + "=\"" +
      std::string(kMarkNamespace) + "\" " + prefix + ":" + std::string(kMapName) + "=\"" +
      Escaped(mark.map) + "\" " + prefix + ":" + std::string(kStrengthName) + "=\"" +
      Escaped(mark.strength) + "\" " + prefix + ":" + std::string(kInterpolateName) + "=\"" +
      Escaped(mark.interpolate) + "\"" +
      (mark.blend == "normal"
           ? ""
           : " " + prefix + ":" + std::string(kBlendName) + "=\"" + Escaped(mark.blend) + "\"") +
      (mark.dither ? " " + prefix + ":" + std::string(kDitherName) + "=\"true\"" : "") +
      (mark.equalize ? " " + prefix + ":" + std::string(kEqualizeName) + "=\"true\"" : "") + "/>";
  if (xmp.empty()) {
    xmp = std::string(kPacketStart) + description + std::string(kPacketEnd);
    return true;
  }
  if (xmp.rfind(kRdfEnd) == xmp.npos) return false;
  RemoveXmpMark(xmp);
  if (xmp.empty()) {
    xmp = std::string(kPacketStart) + description + std::string(kPacketEnd);
    return true;
  }
  // After the spaces before the end, which a mark taken out again takes
  // none of.
  std::size_t at = xmp.rfind(kRdfEnd);
  while (at > 0 && IsXmlSpace(xmp[at - 1])) --at;
  xmp.insert(at, description);
  return true;
}

std::string ExifSoftware(std::span<const std::uint8_t> exif) {
  const ExifPtr data = LoadExif(exif);
  if (!data) return {};
  const ExifEntry* e = exif_content_get_entry(data->ifd[EXIF_IFD_0], EXIF_TAG_SOFTWARE);
  if (e == nullptr || e->format != EXIF_FORMAT_ASCII || e->data == nullptr) return {};
  const auto* text = reinterpret_cast<const char*>(e->data);
  return std::string(text, strnlen(text, e->size));
}

bool SetExifSoftware(std::vector<std::uint8_t>& exif, std::string_view software) {
  // libexif reads no further than a JPEG segment holds: a larger block is
  // left as it is.
  if (exif.size() > kJpegExifBytes) return false;
  ExifPtr data;
  if (exif.empty()) {
    data.reset(exif_data_new());
    if (data) exif_data_set_byte_order(data.get(), EXIF_BYTE_ORDER_INTEL);
  } else {
    data = LoadExif(exif);
    // A block libexif read nothing of is not one to write again.
    bool any = data && data->size > 0;
    for (int i = 0; data && i < EXIF_IFD_COUNT; ++i) any = any || data->ifd[i]->count > 0;
    if (!any) return false;
  }
  if (!data) return false;
  ExifContent* ifd0 = data->ifd[EXIF_IFD_0];
  if (ExifEntry* old = exif_content_get_entry(ifd0, EXIF_TAG_SOFTWARE))
    exif_content_remove_entry(ifd0, old);
  // In libexif's default allocator, as the entries of a loaded block are.
  ExifMem* mem = exif_mem_new_default();
  unsigned char* bytes =
      AddExifEntry(ifd0, mem, EXIF_TAG_SOFTWARE, EXIF_FORMAT_ASCII, software.size() + 1);
  const bool made = bytes != nullptr;
  if (made) {
    std::memcpy(bytes, software.data(), software.size());
    bytes[software.size()] = 0;
  }
  exif_mem_unref(mem);
  // A block one APP1 held before is one still after.
  std::vector<std::uint8_t> saved;
  if (!made || !SaveExif(data.get(), saved) || saved.size() > kJpegExifBytes) return false;
  exif = std::move(saved);
  return true;
}

}  // namespace monocolor
