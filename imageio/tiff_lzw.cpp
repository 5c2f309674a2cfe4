// TIFF's LZW, both ways. Decoded strings are copied out of the bytes already
// decoded: each code's string is where it was first written, and a new one
// is the one before it and the next byte, which follows it there. Encoded
// strings are found in a table of a code and a byte hashed to one slot each:
// a string whose slot a later one took is not found again, and the codes are
// as valid and a little longer (under 1% on camera grain), for a table that
// stays in the core's cache and a loop without branches on what it finds.
#include "tiff_lzw.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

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

// Each byte, as the string of its code, with room for a copy sixteen bytes wide.
constexpr std::array<std::uint8_t, 256 + 16> kBytes = [] {
  std::array<std::uint8_t, 256 + 16> bytes{};
  for (unsigned i = 0; i < 256; ++i) bytes[i] = static_cast<std::uint8_t>(i);
  return bytes;
}();

std::uint64_t BigEndian64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  return v;
}

void PutBigEndian64(std::uint8_t* p, std::uint64_t v) {
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  std::memcpy(p, &v, 8);
}

}  // namespace

LzwDecoded DecodeLzw(std::span<const std::uint8_t> codes, std::span<std::uint8_t> out) {
  const std::uint8_t* in = codes.data();
  const std::uint8_t* const inEnd = in + codes.size();
  // libtiff's test for the old codes: a clear code's first byte, least
  // significant bit first.
  if (codes.size() >= 2 && in[0] == 0 && (in[1] & 1) != 0) return LzwDecoded::OldStyle;
  std::uint8_t* const o = out.data();
  const std::size_t size = out.size();
  if (size == 0) return LzwDecoded::Whole;
  // Each code's string: where it is and its length; a byte's, in kBytes.
  const std::uint8_t* from[kCodes];
  std::uint16_t length[kCodes];
  for (unsigned c = 0; c < 256; ++c) {
    from[c] = kBytes.data() + c;
    length[c] = 1;
  }
  // The codes' bits, the next at the top of bits.
  std::uint64_t bits = 0;
  unsigned held = 0, width = kFirstWidth;
  auto read = [&](unsigned& code) {
    if (held < width) {
      if (inEnd - in >= 8) {
        bits |= BigEndian64(in) >> held;
        in += (63 - held) >> 3;
        held |= 56;
      } else {
        for (; held <= 56 && in < inEnd; held += 8) bits |= std::uint64_t{*in++} << (56 - held);
        if (held < width) return false;
      }
    }
    code = static_cast<unsigned>(bits >> (64 - width));
    bits <<= width;
    held -= width;
    return true;
  };
  std::size_t at = 0;
  bool cleared = false;  // libtiff takes a strip only from a clear code
  for (;;) {
    // The first code after a clear: a byte.
    unsigned code;
    width = kFirstWidth;
    do {
      if (!read(code) || code == kEnd) return LzwDecoded::CutShort;
      cleared = cleared || code == kClear;
    } while (code == kClear);
    if (!cleared || code > kClear) return LzwDecoded::Corrupt;
    o[at] = static_cast<std::uint8_t>(code);
    const std::uint8_t* before = o + at;  // the string of the code before
    unsigned beforeLength = 1;
    if (++at == size) return LzwDecoded::Whole;
    for (unsigned next = kFirst;;) {
      if (!read(code)) return LzwDecoded::CutShort;
      if (code - kClear < 2) {
        if (code == kEnd) return LzwDecoded::CutShort;
        break;
      }
      if (next >= kStringsTaken) return LzwDecoded::Corrupt;
      std::uint8_t* const d = o + at;
      const std::size_t room = size - at;
      unsigned n;
      if (code < next) {
        const std::uint8_t* const s = from[code];
        n = length[code];
        // The string lies whole before d: sixteen bytes at once, those
        // past it written over by the strings after it.
        if (n <= 16 && room >= 16) {
          std::uint64_t a, b;
          std::memcpy(&a, s, 8);
          std::memcpy(&b, s + 8, 8);
          std::memcpy(d, &a, 8);
          std::memcpy(d + 8, &b, 8);
        } else if (n <= room) {
          std::memcpy(d, s, n);
        } else {
          std::memcpy(d, s, room);
          return LzwDecoded::Whole;
        }
      } else if (code == next) {
        // The string before and its own first byte, which is that one's.
        n = beforeLength + 1;
        if (n > room) {
          std::memcpy(d, before, room);
          return LzwDecoded::Whole;
        }
        std::memcpy(d, before, beforeLength);
        d[beforeLength] = *before;
      } else {
        return LzwDecoded::Corrupt;
      }
      if (next < kCodes) {
        from[next] = before;
        length[next] = static_cast<std::uint16_t>(beforeLength + 1);
      }
      ++next;
      if (next + 1 >= 1u << width && width < kLastWidth) ++width;
      before = d;
      beforeLength = n;
      at += n;
      if (at == size) return LzwDecoded::Whole;
    }
  }
}

LzwEncoder::LzwEncoder() : slots_(kSlots) {}

void LzwEncoder::Encode(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& codes) {
  const std::size_t n = bytes.size();
  // At most a code of 12 bits a byte, a clear code every 3836 codes, the
  // last code, the end, and the eight bytes each code's store reaches.
  codes.resize(n + n / 2 + n / 2048 + 32);
  std::uint8_t* const out = codes.data();
  std::size_t put = 0;
  std::uint64_t acc = 0;  // the last bits of the codes, below 8 not yet put
  unsigned bits = 0;
  // width bits of code (none for a width of 0), and whole bytes put.
  auto emit = [&](unsigned code, unsigned width) {
    acc = acc << width | code;
    bits += width;
    PutBigEndian64(out + put, acc << 1 << (63 - bits));
    put += bits >> 3;
    bits &= 7;
  };
  std::uint32_t* const slots = slots_.data();
  std::fill(slots, slots + kSlots, 0);
  unsigned width = kFirstWidth, next = kFirst;
  emit(kClear, kFirstWidth);
  // After a code, the width the next is written in (libtiff's encoder widens
  // as its table grows; its decoder one code early, as it is a code behind).
  auto grown = [&] {
    if (next == kEncoderFull) {
      emit(kClear, width);
      width = kFirstWidth;
      next = kFirst;
      std::fill(slots, slots + kSlots, 0);
    } else if (next > (1u << width) - 1) {
      ++width;
    }
  };
  if (n > 0) {
    unsigned w = bytes[0];
    for (std::size_t i = 1; i < n; ++i) {
      // No branch on whether the string has a code: on grain, a coin's toss.
      const std::uint32_t c = bytes[i], key = w << 8 | c;
      const std::uint32_t h = (key * 0x9E3779B1u) >> (32 - kSlotBits);
      const std::uint32_t slot = slots[h];
      const bool found = slot >> 12 == key && slot != 0;
      emit(found ? 0 : w, found ? 0 : width);
      slots[h] = found ? slot : key << 12 | next;
      next += found ? 0 : 1;
      w = found ? slot & (kCodes - 1) : c;
      if (next > (1u << width) - 1 || next == kEncoderFull) [[unlikely]]
        grown();
    }
    emit(w, width);
    ++next;
    grown();
  }
  emit(kEnd, width);
  codes.resize(put + (bits > 0));
}

}  // namespace monocolor::tiff_detail
