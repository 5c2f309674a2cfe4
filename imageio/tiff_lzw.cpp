// TIFF's LZW, both ways. Decoded strings are copied out of the bytes already
// decoded: each code's string is where it was first written, and a new one
// is the one before it and the next byte, which follows it there. Encoded
// strings are found in a table of a code and a byte, flat, whose entries are
// told current by the code's own key, so a clear code clears nothing.
#include "tiff_lzw.h"

#include <cstring>
#include <new>

namespace monocolor::tiff_detail {

namespace {

constexpr unsigned kClear = 256, kEnd = 257, kFirst = 258;
constexpr unsigned kFirstWidth = 9, kLastWidth = 12;
constexpr unsigned kCodes = 1u << kLastWidth;
// libtiff's decoder holds 1024 strings past the last code (4095), for
// writers late with their clear code (those strings cannot be named); one
// more is corrupt.
constexpr unsigned kStringsTaken = kCodes - 1 + 1024;
// libtiff's encoder clears the table once its next code would be this.
constexpr unsigned kEncoderFull = kCodes - 2;

std::uint64_t BigEndian64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}

}  // namespace

LzwDecoded DecodeLzw(std::span<const std::uint8_t> codes, std::span<std::uint8_t> out) {
  const std::uint8_t* in = codes.data();
  const std::size_t inSize = codes.size();
  // libtiff's test for the old codes: a clear code's first byte, least
  // significant bit first.
  if (inSize >= 2 && in[0] == 0 && (in[1] & 1) != 0) return LzwDecoded::OldStyle;
  std::uint8_t* const o = out.data();
  const std::size_t size = out.size();
  if (size == 0) return LzwDecoded::Whole;
  if (size > UINT32_MAX) return LzwDecoded::OldStyle;  // past the table's offsets
  struct String {
    std::uint32_t at, length;
  };
  String strings[kCodes];
  std::size_t pos = 0, at = 0;
  std::uint64_t acc = 0;
  unsigned bits = 0, width = kFirstWidth, next = kFirst;
  bool cleared = false;  // libtiff takes a strip only from a clear code
  String old{0, 0};      // the string of the code before, none after a clear
  for (;;) {
    if (bits < width) {
      if (inSize - pos >= 8) {
        const unsigned take = (63 - bits) >> 3;
        acc = acc << (take * 8) | BigEndian64(in + pos) >> (64 - take * 8);
        pos += take;
        bits += take * 8;
      } else {
        while (bits <= 56 && pos < inSize) {
          acc = acc << 8 | in[pos++];
          bits += 8;
        }
        if (bits < width) return LzwDecoded::CutShort;
      }
    }
    const auto code = static_cast<unsigned>(acc >> (bits - width)) & ((1u << width) - 1);
    bits -= width;
    if (code == kClear) {
      width = kFirstWidth;
      next = kFirst;
      old.length = 0;
      cleared = true;
      continue;
    }
    if (code == kEnd) return LzwDecoded::CutShort;
    if (!cleared) return LzwDecoded::Corrupt;
    if (old.length == 0) {
      if (code > kClear) return LzwDecoded::Corrupt;
      o[at] = static_cast<std::uint8_t>(code);
      old = {static_cast<std::uint32_t>(at), 1};
      if (++at == size) return LzwDecoded::Whole;
      continue;
    }
    if (next >= kStringsTaken) return LzwDecoded::Corrupt;
    String s;
    if (code < kClear)
      s = {0, 1};
    else if (code < next)
      s = strings[code];
    else if (code == next)
      s = {old.at, old.length + 1};  // the string before and its own first byte
    else
      return LzwDecoded::Corrupt;
    if (next < kCodes) strings[next] = {old.at, old.length + 1};
    ++next;
    if (next >= (1u << width) - 1 && width < kLastWidth) ++width;
    const std::size_t room = size - at;
    std::uint8_t* d = o + at;
    if (code < kClear) {
      *d = static_cast<std::uint8_t>(code);
    } else {
      const std::uint8_t* from = o + s.at;
      if (s.length > room) {
        for (std::size_t k = 0; k < room; ++k) d[k] = from[k];
        return LzwDecoded::Whole;
      }
      // Eight bytes at a time where the string is that far behind (each
      // eight read are final before they are read) and room for the spill.
      if (at - s.at >= 8 && room - s.length >= 8) {
        for (std::size_t k = 0; k < s.length; k += 8) std::memcpy(d + k, from + k, 8);
      } else {
        for (std::size_t k = 0; k < s.length; ++k) d[k] = from[k];
      }
    }
    old = {static_cast<std::uint32_t>(at), s.length};
    at += s.length;
    if (at == size) return LzwDecoded::Whole;
  }
}

LzwEncoder::LzwEncoder()
    : children_(static_cast<std::uint16_t*>(std::calloc(std::size_t{kCodes} * 256, 2))),
      keys_(kCodes, UINT32_MAX) {
  if (!children_) throw std::bad_alloc();
}

void LzwEncoder::Encode(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& codes) {
  const std::size_t n = bytes.size();
  // At most a code of 12 bits a byte, a clear code every 3836 codes, the
  // last code, the end and the padding.
  codes.resize(n + n / 2 + n / 2048 + 16);
  std::uint8_t* out = codes.data();
  std::size_t put = 0;
  std::uint64_t acc = 0;
  unsigned bits = 0;
  auto emit = [&](unsigned code, unsigned width) {
    acc = acc << width | code;
    bits += width;
    if (bits >= 32) {
      bits -= 32;
      const auto v = __builtin_bswap32(static_cast<std::uint32_t>(acc >> bits));
      std::memcpy(out + put, &v, 4);
      put += 4;
    }
  };
  unsigned width = kFirstWidth, next = kFirst;
  // After a code, the width the next is written in (libtiff's encoder widens
  // as its table grows; its decoder one code early, as it is a code behind).
  auto grow = [&] {
    ++next;
    if (next == kEncoderFull) {
      emit(kClear, width);
      width = kFirstWidth;
      next = kFirst;
    } else if (next > (1u << width) - 1) {
      ++width;
    }
  };
  emit(kClear, kFirstWidth);
  if (n > 0) {
    std::uint16_t* const children = children_.get();
    std::uint32_t* const keys = keys_.data();
    unsigned w = bytes[0];
    for (std::size_t i = 1; i < n; ++i) {
      const std::uint32_t key = w << 8 | bytes[i];
      const unsigned child = children[key];
      if (child < next && keys[child] == key) {
        w = child;
        continue;
      }
      emit(w, width);
      children[key] = static_cast<std::uint16_t>(next);
      keys[next] = key;
      grow();
      w = bytes[i];
    }
    emit(w, width);
    grow();
  }
  emit(kEnd, width);
  while (bits >= 8) {
    bits -= 8;
    out[put++] = static_cast<std::uint8_t>(acc >> bits);
  }
  if (bits > 0) out[put++] = static_cast<std::uint8_t>(acc << (8 - bits));
  codes.resize(put);
}

}  // namespace monocolor::tiff_detail
