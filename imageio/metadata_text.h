// Text in metadata: how PNG text and JPEG comments meet, and the encodings
// they come in. Private to imageio.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace monocolor {

// The PNG keyword that stands for a JPEG comment, both ways.
inline constexpr std::string_view kCommentKeyword = "Comment";

inline bool IsAscii(std::string_view text) {
  for (unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}

// Well-formed UTF-8: no stray continuation bytes, overlong forms or
// surrogates.
inline bool IsUtf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned char c = *p++;
    int more;
    char32_t code;
    if (c < 0x80) continue;
    if (c >= 0xC2 && c < 0xE0) {
      more = 1, code = c & 0x1F;
    } else if (c >= 0xE0 && c < 0xF0) {
      more = 2, code = c & 0x0F;
    } else if (c >= 0xF0 && c < 0xF5) {
      more = 3, code = c & 0x07;
    } else {
      return false;
    }
    if (end - p < more) return false;
    for (int i = 0; i < more; ++i, ++p) {
      if ((*p & 0xC0) != 0x80) return false;
      code = code << 6 | (*p & 0x3F);
    }
    if ((more == 2 && (code < 0x800 || (code >= 0xD800 && code < 0xE000))) ||
        (more == 3 && (code < 0x10000 || code > 0x10FFFF)))
      return false;
  }
  return true;
}

// PNG tEXt and zTXt hold Latin-1; the metadata model holds UTF-8.
inline std::string Latin1ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Text of unknown encoding (a JPEG comment) as UTF-8: kept when it already is,
// else read as Latin-1, the usual encoding of older comments.
inline std::string AsUtf8(std::string_view text) {
  return IsUtf8(text) ? std::string(text) : Latin1ToUtf8(text);
}

// XMP at the level of its text, for the few forms packets keep to.
inline bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

inline bool IsXmlNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '.';
}

// The end of the tag that starts at start, past its '>'; quoted values may
// hold '>'. npos when it does not end.
inline std::size_t XmlTagEnd(std::string_view s, std::size_t start) {
  char quote = 0;
  for (std::size_t i = start; i < s.size(); ++i) {
    if (quote != 0) {
      if (s[i] == quote) quote = 0;
    } else if (s[i] == '"' || s[i] == '\'') {
      quote = s[i];
    } else if (s[i] == '>') {
      return i + 1;
    }
  }
  return s.npos;
}

}  // namespace monocolor
