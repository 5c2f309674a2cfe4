// The boxes of a HEIF or AVIF file, read before libheif: the file type and
// meta boxes, and the HEVC parameter sets and AV1 sequence headers in the
// item properties and the items' data, walked within bounds of their own.
#include "heif_boxes.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <tuple>
#include <utility>
#include <vector>

#include "bytes.h"

namespace monocolor::heif_boxes {

namespace {

bool Is(const std::uint8_t* p, const char (&fourcc)[5]) { return std::memcmp(p, fourcc, 4) == 0; }

struct Box {
  const std::uint8_t* type;
  std::span<const std::uint8_t> body;  // as much of it as the bytes hold
};

// The boxes one after another in bytes; a box running past the end is cut
// short (a head holds the start of a file only), one of a broken size ends
// the walk.
template <typename Use>
void EachBox(std::span<const std::uint8_t> bytes, Use&& use) {
  while (bytes.size() >= 8) {
    std::uint64_t size = LoadBe32(bytes.data());
    std::size_t header = 8;
    if (size == 1) {
      if (bytes.size() < 16) return;
      size = LoadBe64(bytes.data() + 8);
      header = 16;
    } else if (size == 0) {
      size = bytes.size();  // to the end of the file
    }
    if (size < header) return;
    const std::size_t held = static_cast<std::size_t>(std::min<std::uint64_t>(size, bytes.size()));
    if (!use(Box{bytes.data() + 4, bytes.subspan(header, held - header)})) return;
    bytes = bytes.subspan(held);
  }
}

// The boxes inside a full box (version and flags first) such as meta.
std::span<const std::uint8_t> FullBoxChildren(std::span<const std::uint8_t> body,
                                              std::size_t skip) {
  return body.size() >= 4 + skip ? body.subspan(4 + skip) : std::span<const std::uint8_t>{};
}

}  // namespace

// Reads n bytes big-endian at at, moving past them; false past the end.
bool Take(std::span<const std::uint8_t> body, std::size_t& at, std::size_t n, std::uint32_t& v) {
  if (n > body.size() || at > body.size() - n) return false;
  v = 0;
  for (std::size_t i = 0; i < n; ++i) v = v << 8 | body[at + i];
  at += n;
  return true;
}

namespace {

MetaSeen ReadMeta(std::span<const std::uint8_t> meta) {
  MetaSeen seen;
  std::uint32_t primary = 0;
  bool hasPrimary = false;
  // Each property's size: an ispe's, else 0 by 0.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
  std::span<const std::uint8_t> ipma;
  EachBox(FullBoxChildren(meta, 0), [&](const Box& box) {
    if (Is(box.type, "pitm") && !box.body.empty()) {
      std::size_t at = 4;
      hasPrimary = Take(box.body, at, box.body[0] == 0 ? 2 : 4, primary);
    } else if (Is(box.type, "iinf") && !box.body.empty()) {
      EachBox(FullBoxChildren(box.body, box.body[0] == 0 ? 2 : 4), [&](const Box& infe) {
        // Versions 2 and 3 name the item's type after its number (2 or 4
        // bytes) and protection index.
        if (!Is(infe.type, "infe") || infe.body.empty()) return true;
        const std::size_t at = infe.body[0] == 2 ? 8 : infe.body[0] == 3 ? 10 : 0;
        if (at == 0 || infe.body.size() < at + 4) return true;
        const std::uint8_t* type = infe.body.data() + at;
        seen.av1 = seen.av1 || Is(type, "av01");
        seen.hevc = seen.hevc || Is(type, "hvc1");
        return true;
      });
    } else if (Is(box.type, "iprp")) {
      EachBox(box.body, [&](const Box& child) {
        if (Is(child.type, "ipco")) {
          EachBox(child.body, [&](const Box& p) {
            const bool ispe = Is(p.type, "ispe") && p.body.size() >= 12;
            if (ispe)
              sizes.emplace_back(LoadBe32(p.body.data() + 4), LoadBe32(p.body.data() + 8));
            else
              sizes.emplace_back(0, 0);
            return true;
          });
        } else if (Is(child.type, "ipma")) {
          ipma = child.body;
        }
        return true;
      });
    }
    return true;
  });
  if (!hasPrimary || ipma.empty()) return seen;
  // Each item's properties, by their place in ipco.
  const bool longIds = ipma[0] >= 1, longIndices = ipma.size() >= 4 && (ipma[3] & 1) != 0;
  std::size_t at = 4;
  std::uint32_t entries = 0;
  if (!Take(ipma, at, 4, entries)) return seen;
  for (std::uint32_t e = 0; e < entries; ++e) {
    std::uint32_t item = 0, count = 0;
    if (!Take(ipma, at, longIds ? 4 : 2, item) || !Take(ipma, at, 1, count)) return seen;
    for (std::uint32_t i = 0; i < count; ++i) {
      std::uint32_t index = 0;
      if (!Take(ipma, at, longIndices ? 2 : 1, index)) return seen;
      index &= longIndices ? 0x7FFF : 0x7F;
      if (item == primary && index >= 1 && index <= sizes.size() && sizes[index - 1].first > 0)
        std::tie(seen.width, seen.height) = sizes[index - 1];
    }
  }
  return seen;
}

}  // namespace

MetaSeen MetaOf(std::span<const std::uint8_t> head) {
  MetaSeen seen;
  EachBox(head, [&](const Box& box) {
    if (Is(box.type, "meta")) seen = ReadMeta(box.body);
    return !Is(box.type, "meta");
  });
  return seen;
}

// By the file type box's brands; a file of only the general brands (mif1,
// msf1) is AVIF when its pictures are AV1, as far as the bytes show.
Kind KindOf(std::span<const std::uint8_t> head) {
  if (head.size() < 16 || !Is(head.data() + 4, "ftyp")) return Kind::None;
  bool avif = false, hevc = false, general = false;
  std::span<const std::uint8_t> rest;
  EachBox(head, [&](const Box& ftyp) {
    rest =
        head.subspan(static_cast<std::size_t>(ftyp.body.data() - head.data()) + ftyp.body.size());
    for (std::size_t at = 0; at + 4 <= ftyp.body.size(); at += at == 0 ? 8 : 4) {
      const std::uint8_t* b = ftyp.body.data() + at;
      avif = avif || Is(b, "avif") || Is(b, "avis");
      hevc = hevc || Is(b, "heic") || Is(b, "heix") || Is(b, "heim") || Is(b, "heis") ||
             Is(b, "hevc") || Is(b, "hevx") || Is(b, "hevm") || Is(b, "hevs");
      general = general || Is(b, "mif1") || Is(b, "msf1");
    }
    return false;
  });
  if (avif) return Kind::Avif;
  if (hevc) return Kind::Heif;
  if (!general) return Kind::None;
  const MetaSeen seen = MetaOf(rest);
  return seen.av1 && !seen.hevc ? Kind::Avif : Kind::Heif;
}

namespace {

void KeepLarger(Size& most, Size size) {
  // No side of 2^32 or more is coded; past it, the product would wrap.
  size.width = std::min<std::uint64_t>(size.width, UINT32_MAX);
  size.height = std::min<std::uint64_t>(size.height, UINT32_MAX);
  if (size.width * size.height > most.width * most.height) most = size;
}

struct Bits {
  std::span<const std::uint8_t> bytes;
  std::size_t at = 0;  // in bits
  bool ok = true;

  std::uint64_t Read(int n) {
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i, ++at) {
      if (at >= bytes.size() * 8) {
        ok = false;
        return 0;
      }
      v = v << 1 | (bytes[at / 8] >> (7 - at % 8) & 1);
    }
    return v;
  }
  // Exp-Golomb, as HEVC's ue(v) and AV1's uvlc() both are.
  std::uint64_t Golomb() {
    int zeros = 0;
    while (ok && Read(1) == 0)
      if (++zeros > 32) ok = false;
    return ok ? (std::uint64_t{1} << zeros) - 1 + Read(zeros) : 0;
  }
};

// An HEVC sequence parameter set's picture, from its NAL header on.
bool HevcSpsSize(std::span<const std::uint8_t> nal, Size& size) {
  std::vector<std::uint8_t> rbsp;  // without the emulation prevention bytes
  for (std::size_t i = 0, zeros = 0; i < nal.size() && rbsp.size() < 256; ++i) {
    if (zeros >= 2 && nal[i] == 3) {
      zeros = 0;
      continue;
    }
    zeros = nal[i] == 0 ? zeros + 1 : 0;
    rbsp.push_back(nal[i]);
  }
  Bits b{rbsp};
  b.Read(16 + 4);  // the NAL header, the parameter set's
  const int subLayers = static_cast<int>(b.Read(3));
  b.Read(1 + 96);  // the general profile, tier and level
  bool profile[8] = {}, level[8] = {};
  for (int i = 0; i < subLayers; ++i) profile[i] = b.Read(1), level[i] = b.Read(1);
  if (subLayers > 0) b.Read(2 * (8 - subLayers));
  for (int i = 0; i < subLayers; ++i) b.Read((profile[i] ? 88 : 0) + (level[i] ? 8 : 0));
  b.Golomb();                      // its number
  if (b.Golomb() == 3) b.Read(1);  // 4:4:4, and whether as separate planes
  size = {b.Golomb(), b.Golomb()};
  return b.ok;
}

// An AV1 sequence header's largest frame, from its payload on.
bool Av1SequenceSize(std::span<const std::uint8_t> payload, Size& size) {
  Bits b{payload};
  b.Read(3 + 1);  // profile, still picture
  if (b.Read(1)) {
    b.Read(5);  // a reduced header: its level alone
  } else {
    bool decoderModel = false;
    int delayBits = 0;
    if (b.Read(1)) {  // timing
      b.Read(64);
      if (b.Read(1)) b.Golomb();
      decoderModel = b.Read(1) != 0;
      if (decoderModel) {
        delayBits = static_cast<int>(b.Read(5)) + 1;
        b.Read(32 + 10);
      }
    }
    const bool initialDelay = b.Read(1) != 0;
    const int points = static_cast<int>(b.Read(5)) + 1;
    for (int i = 0; i < points && b.ok; ++i) {
      b.Read(12);
      if (b.Read(5) > 7) b.Read(1);
      if (decoderModel && b.Read(1)) b.Read(2 * delayBits + 1);
      if (initialDelay && b.Read(1)) b.Read(4);
    }
  }
  const int widthBits = static_cast<int>(b.Read(4)) + 1,
            heightBits = static_cast<int>(b.Read(4)) + 1;
  size.width = b.Read(widthBits) + 1;
  size.height = b.Read(heightBits) + 1;
  return b.ok;
}

// How many parameter sets and headers are walked past at most, so that a
// file of many small ones costs little.
constexpr int kMostUnits = 1 << 16;

// AV1 OBUs, each with its size, as av1C and an item's data hold them.
void Av1Sizes(std::span<const std::uint8_t> data, Size& most, int& units) {
  std::size_t at = 0;
  while (at < data.size() && ++units < kMostUnits) {
    const std::uint8_t header = data[at++];
    if (header & 4) ++at;  // the extension byte
    std::uint64_t size = 0;
    if (header & 2) {
      for (int i = 0; i < 8 && at < data.size(); ++i) {
        size |= std::uint64_t(data[at] & 0x7F) << (7 * i);
        if ((data[at++] & 0x80) == 0) break;
      }
    }
    if (at > data.size()) return;
    if ((header & 2) == 0 || size > data.size() - at) size = data.size() - at;
    Size s;
    if ((header >> 3 & 15) == 1 && Av1SequenceSize(data.subspan(at, size), s)) KeepLarger(most, s);
    at += size;
  }
}

// HEVC NAL units, each after its length of lengthBytes.
void HevcSizes(std::span<const std::uint8_t> data, std::size_t lengthBytes, Size& most,
               int& units) {
  std::size_t at = 0;
  std::uint32_t length = 0;
  while (Take(data, at, lengthBytes, length) && ++units < kMostUnits) {
    const std::size_t n = std::min<std::size_t>(length, data.size() - at);
    Size s;
    if (n > 0 && (data[at] >> 1 & 0x3F) == 33 && HevcSpsSize(data.subspan(at, n), s))
      KeepLarger(most, s);
    at += n;
  }
}

// hvcC's arrays of parameter sets.
void HevcConfigSizes(std::span<const std::uint8_t> hvcC, Size& most, int& units) {
  std::size_t at = 22;
  std::uint32_t arrays = 0;
  if (!Take(hvcC, at, 1, arrays)) return;
  for (std::uint32_t a = 0; a < arrays; ++a) {
    std::uint32_t type = 0, count = 0;
    if (!Take(hvcC, at, 1, type) || !Take(hvcC, at, 2, count)) return;
    for (std::uint32_t i = 0; i < count; ++i) {
      std::uint32_t length = 0;
      if (!Take(hvcC, at, 2, length) || length > hvcC.size() - at || ++units >= kMostUnits) return;
      Size s;
      if ((type & 0x3F) == 33 && HevcSpsSize(hvcC.subspan(at, length), s)) KeepLarger(most, s);
      at += length;
    }
  }
}

bool Take64(std::span<const std::uint8_t> body, std::size_t& at, std::size_t n, std::uint64_t& v) {
  std::uint32_t high = 0, low = 0;
  if (n == 8) {
    if (!Take(body, at, 4, high) || !Take(body, at, 4, low)) return false;
    v = std::uint64_t(high) << 32 | low;
    return true;
  }
  if (n != 0 && !Take(body, at, n, low)) return false;
  v = low;
  return true;
}

// The canvas a grid or overlay item's data declares after its first bytes
// (version, flags, then rows and columns or the fill colour): 16-bit sides,
// or 32-bit by its flags.
Size CanvasSize(std::span<const std::uint8_t> data, std::size_t at) {
  const std::size_t bytes = data.size() >= 2 && (data[1] & 1) ? 4 : 2;
  std::uint32_t width = 0, height = 0;
  if (!Take(data, at, bytes, width) || !Take(data, at, bytes, height)) return {};
  return {width, height};
}

}  // namespace

ItemSizes CodedSizes(std::span<const std::uint8_t> file) {
  ItemSizes sizes;
  Size& most = sizes.coded;
  std::span<const std::uint8_t> meta;
  EachBox(file, [&](const Box& box) {
    if (Is(box.type, "meta")) meta = box.body;
    return meta.empty();
  });
  enum class Coding { Av1, Hevc, Grid, Overlay };
  struct Item {
    std::uint32_t id;
    Coding coding;
  };
  std::vector<Item> items;
  std::vector<std::span<const std::uint8_t>> properties;  // av1C and hvcC, else empty
  std::vector<const std::uint8_t*> types;
  std::span<const std::uint8_t> ipma, iloc, idat;
  EachBox(FullBoxChildren(meta, 0), [&](const Box& box) {
    if (Is(box.type, "iinf") && !box.body.empty()) {
      EachBox(FullBoxChildren(box.body, box.body[0] == 0 ? 2 : 4), [&](const Box& infe) {
        if (!Is(infe.type, "infe") || infe.body.empty() || infe.body[0] < 2) return true;
        std::size_t at = 4;
        std::uint32_t id = 0;
        if (!Take(infe.body, at, infe.body[0] == 2 ? 2 : 4, id) || infe.body.size() < at + 6)
          return true;
        const std::uint8_t* type = infe.body.data() + at + 2;
        if (Is(type, "av01")) items.push_back({id, Coding::Av1});
        if (Is(type, "hvc1")) items.push_back({id, Coding::Hevc});
        if (Is(type, "grid")) items.push_back({id, Coding::Grid});
        if (Is(type, "iovl")) items.push_back({id, Coding::Overlay});
        return true;
      });
    } else if (Is(box.type, "iprp")) {
      EachBox(box.body, [&](const Box& child) {
        if (Is(child.type, "ipco")) {
          EachBox(child.body, [&](const Box& p) {
            properties.push_back(p.body);
            types.push_back(p.type);
            return true;
          });
        } else if (Is(child.type, "ipma")) {
          ipma = child.body;
        }
        return true;
      });
    } else if (Is(box.type, "iloc")) {
      iloc = box.body;
    } else if (Is(box.type, "idat")) {
      // libheif reads an extent in idat as far as the box's size from the
      // start of its data, and so past its end by as much as its header.
      const auto header = static_cast<std::size_t>(box.body.data() - (box.type - 4));
      const auto left = static_cast<std::size_t>(file.data() + file.size() - box.body.data());
      idat = {box.body.data(), std::min(box.body.size() + header, left)};
    }
    return true;
  });
  auto itemOf = [&](std::uint32_t id) -> const Item* {
    for (const Item& item : items)
      if (item.id == id) return &item;
    return nullptr;
  };
  int units = 0;
  // Each coded item's configuration.
  if (!ipma.empty()) {
    const bool longIds = ipma[0] >= 1, longIndices = ipma.size() >= 4 && (ipma[3] & 1) != 0;
    std::size_t at = 4;
    std::uint32_t entries = 0;
    if (Take(ipma, at, 4, entries))
      for (std::uint32_t e = 0; e < entries && units < kMostUnits; ++e) {
        std::uint32_t id = 0, count = 0;
        if (!Take(ipma, at, longIds ? 4 : 2, id) || !Take(ipma, at, 1, count)) break;
        const Item* item = itemOf(id);
        for (std::uint32_t i = 0; i < count; ++i) {
          std::uint32_t index = 0;
          if (!Take(ipma, at, longIndices ? 2 : 1, index)) break;
          index &= longIndices ? 0x7FFF : 0x7F;
          if (item == nullptr || index < 1 || index > properties.size()) continue;
          const std::span<const std::uint8_t> p = properties[index - 1];
          if (item->coding == Coding::Av1 && Is(types[index - 1], "av1C") && p.size() > 4)
            Av1Sizes(p.subspan(4), most, units);
          if (item->coding == Coding::Hevc && Is(types[index - 1], "hvcC"))
            HevcConfigSizes(p, most, units);
        }
      }
  }
  // Each coded item's data, in the file or in idat, its extents one after
  // another. Read twice: as the boxes are written, and as libheif reads them
  // (an extent's index only from version 2, a field of other than 4 or 8
  // bytes as none), which may find other bytes; either's largest counts.
  if (iloc.size() < 6) return sizes;
  const int version = iloc[0];
  auto walk = [&](bool asLibheif) {
    auto field = [&](std::size_t bytes) -> std::size_t {
      return !asLibheif || bytes == 4 || bytes == 8 ? bytes : 0;
    };
    const std::size_t offsetBytes = field(iloc[4] >> 4), lengthBytes = field(iloc[4] & 15),
                      baseBytes = field(iloc[5] >> 4),
                      indexBytes = version >= (asLibheif ? 2 : 1) ? field(iloc[5] & 15) : 0;
    std::size_t at = 6;
    std::uint32_t count = 0;
    if (!Take(iloc, at, version < 2 ? 2 : 4, count)) return;
    std::vector<std::uint8_t> joined;
    for (std::uint32_t i = 0; i < count && units < kMostUnits; ++i) {
      std::uint32_t id = 0, method = 0, reference = 0, extents = 0;
      std::uint64_t base = 0;
      if (!Take(iloc, at, version < 2 ? 2 : 4, id)) return;
      if (version >= 1 && !Take(iloc, at, 2, method)) return;
      if (!Take(iloc, at, 2, reference) || !Take64(iloc, at, baseBytes, base) ||
          !Take(iloc, at, 2, extents))
        return;
      const Item* item = itemOf(id);
      const std::span<const std::uint8_t> from = (method & 15) == 1 ? idat : file;
      std::span<const std::uint8_t> data;
      joined.clear();
      for (std::uint32_t x = 0; x < extents; ++x) {
        std::uint64_t index = 0, offset = 0, length = 0;
        if (!Take64(iloc, at, indexBytes, index) || !Take64(iloc, at, offsetBytes, offset) ||
            !Take64(iloc, at, lengthBytes, length))
          return;
        if (item == nullptr || (method & 15) > 1 || base > from.size() ||
            offset > from.size() - base)
          continue;
        std::span<const std::uint8_t> extent = from.subspan(base + offset);
        if (length > 0 && length < extent.size()) extent = extent.first(length);
        // One extent is read where it is; more are copied together, up to
        // the file's size (an extent of no length runs to the file's end).
        if (data.empty() && joined.empty()) {
          data = extent;
        } else {
          if (joined.empty()) joined.assign(data.begin(), data.end());
          const std::size_t room = file.size() - std::min(file.size(), joined.size());
          joined.insert(
              joined.end(), extent.begin(),
              extent.begin() + static_cast<std::ptrdiff_t>(std::min(extent.size(), room)));
          data = joined;
        }
      }
      if (data.empty()) continue;
      switch (item->coding) {
        case Coding::Av1:
          Av1Sizes(data, most, units);
          break;
        case Coding::Hevc:
          // NAL units after 4 bytes of length, as hvcC says in every file seen.
          HevcSizes(data, 4, most, units);
          break;
        case Coding::Grid:
        case Coding::Overlay:
          KeepLarger(sizes.canvas, CanvasSize(data, item->coding == Coding::Grid ? 4 : 10));
          break;
      }
    }
  };
  walk(false);
  walk(true);
  return sizes;
}

// The most pixels the boxes in head declare: the primary picture's, or a
// grid, overlay or coded picture larger, which is what libheif allocates.
std::uint64_t HeaderPixelsOf(std::span<const std::uint8_t> head) {
  const MetaSeen seen = MetaOf(head);
  const ItemSizes sizes = CodedSizes(head);
  return std::max({std::uint64_t(seen.width) * seen.height,
                   sizes.canvas.width * sizes.canvas.height,
                   sizes.coded.width * sizes.coded.height});
}

}  // namespace monocolor::heif_boxes
