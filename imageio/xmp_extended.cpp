// Extended XMP in JPEG, at the level of the text: the standard packet is
// ours or a toolkit's, and both keep to the few forms handled here.
#include "xmp_extended.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "bytes.h"
#include "metadata_text.h"

namespace monocolor {
namespace {

// n must lie between 1 and 31, as a shift by 32 is undefined; the shifts used below run from 4 to
// 23.
std::uint32_t RotateLeft(std::uint32_t x, int n) { return x << n | x >> (32 - n); }

// One 64-byte block into the state.
void Md5Block(std::array<std::uint32_t, 4>& state, const unsigned char* block) {
  static constexpr std::uint32_t kSines[64] = {
      0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
      0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
      0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
      0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
      0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
      0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
      0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
      0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
      0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
      0xeb86d391};
  // One row for each sixteen steps, one column for the step modulo 4. Step 21 takes row 1, column
  // 1, a shift by 9, and reads word (5 * 21 + 1) % 16 = 10.
  static constexpr int kShifts[4][4] = {
      {7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};
  std::uint32_t w[16];
  // MD5 reads its words with the low byte first, whatever the machine's own order.
  for (int i = 0; i < 16; ++i) w[i] = LoadLe32(block + 4 * i);
  std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int i = 0; i < 64; ++i) {
    std::uint32_t f;
    int g;
    switch (i / 16) {
      case 0:
        f = (b & c) | (~b & d), g = i;
        break;
      case 1:
        f = (d & b) | (~d & c), g = (5 * i + 1) % 16;
        break;
      case 2:
        f = b ^ c ^ d, g = (3 * i + 5) % 16;
        break;
      default:
        f = c ^ (b | ~d), g = (7 * i) % 16;
        break;
    }
    // The sums wrap at 32 bits by design, which unsigned arithmetic guarantees.
    const std::uint32_t next = b + RotateLeft(a + f + kSines[i] + w[g], kShifts[i / 16][i % 4]);
    // The order matters: each variable takes its neighbour's old value, and next was worked out
    // before b is overwritten.
    a = d, d = c, c = b, b = next;
  }
  // Added to the earlier state, not put in its place, so each block's result depends on all the
  // blocks before it.
  state[0] += a, state[1] += b, state[2] += c, state[3] += d;
}

// Kept without a prefix, since a packet may bind the namespace to another one; FindNote reads the
// prefix from the text.
constexpr std::string_view kHasExtended = "HasExtendedXMP";
constexpr std::string_view kXmpmetaStart = "<x:xmpmeta", kXmpmetaEnd = "</x:xmpmeta>";

// Where the x:xmpmeta element starts and ends; npos when there is none.
std::pair<std::size_t, std::size_t> XmpmetaOf(std::string_view xmp) {
  const std::size_t start = xmp.find(kXmpmetaStart);
  // Sought from the opening tag on, so a closing tag before it is ignored. The end returned is one
  // past the closing tag.
  const std::size_t end = start == xmp.npos ? xmp.npos : xmp.find(kXmpmetaEnd, start);
  if (end == xmp.npos) return {xmp.npos, xmp.npos};
  return {start, end + kXmpmetaEnd.size()};
}

// The x:xmpmeta element of the standard packets we write: the pointer alone.
std::string NoteOnly(std::string_view guid) {
  // MergeExtendedXmp compares this text byte for byte to recognise our own packets. If it changes,
  // packets already written are no longer recognised and take the merging path instead.
  return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
         "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
         "rdf:about=\"\" xmlns:xmpNote=\"http://ns.adobe.com/xmp/note/\" "
         "xmpNote:HasExtendedXMP=\"" +
         std::string(guid) + "\"/></rdf:RDF></x:xmpmeta>";
}

// The pointer to the extension, as an attribute (prefix:HasExtendedXMP="...")
// or an element: where it is (from the space before an attribute) and the
// GUID it holds; false when the packet has none.
struct Note {
  // A half-open range in the string that was searched, valid only until that string changes at or
  // before it.
  std::size_t start, end;
  std::string guid;
};

// Tries each occurrence of the name in turn. One that is not an element or attribute is passed
// over, but one whose closing tag or quote is missing ends the search with false.
bool FindNote(std::string_view xmp, Note& note) {
  for (std::size_t at = xmp.find(kHasExtended); at != xmp.npos;
       at = xmp.find(kHasExtended, at + 1)) {
    if (at == 0 || xmp[at - 1] != ':') continue;
    std::size_t name = at - 1;
    while (name > 0 && IsXmlNameChar(xmp[name - 1])) --name;
    // Needs at least one character of prefix, and something before the prefix to tell an element
    // from an attribute.
    if (name == 0 || name == at - 1) continue;
    const std::string_view qualified = xmp.substr(name, at + kHasExtended.size() - name);
    std::size_t p = at + kHasExtended.size();
    if (xmp[name - 1] == '<') {
      const std::size_t open = XmlTagEnd(xmp, p);
      const std::string close = "</" + std::string(qualified) + ">";
      const std::size_t closing = open == xmp.npos ? xmp.npos : xmp.find(close, open);
      if (closing == xmp.npos) return false;
      // Covers the whole element from its < to the end of its closing tag, so erasing the range
      // leaves no half of it behind.
      note = {name - 1, closing + close.size(), std::string(xmp.substr(open, closing - open))};
    } else if (IsXmlSpace(xmp[name - 1])) {
      while (p < xmp.size() && IsXmlSpace(xmp[p])) ++p;
      if (p == xmp.size() || xmp[p] != '=') continue;
      ++p;
      while (p < xmp.size() && IsXmlSpace(xmp[p])) ++p;
      if (p == xmp.size() || (xmp[p] != '"' && xmp[p] != '\'')) continue;
      // Closed by the same kind of quote that opened it; the other kind may stand inside the
      // value.
      const std::size_t closing = xmp.find(xmp[p], p + 1);
      if (closing == xmp.npos) return false;
      // Taking the space before the attribute along means that erasing it from <d
      // a:HasExtendedXMP="G" b="1"> leaves <d b="1">.
      std::size_t start = name;
      while (start > 0 && IsXmlSpace(xmp[start - 1])) --start;
      note = {start, closing + 1, std::string(xmp.substr(p + 1, closing - p - 1))};
    } else {
      // Neither < nor a space comes before the name, as in a closing tag, so the search goes on.
      continue;
    }
    // An element's text may be broken over lines or indented; without this its length would not be
    // 32.
    note.guid.erase(std::remove_if(note.guid.begin(), note.guid.end(), IsXmlSpace),
                    note.guid.end());
    return true;
  }
  return false;
}

// The namespace declarations (xmlns:...="...") of the tag at start.
std::vector<std::string> Declarations(std::string_view s, std::size_t start) {
  // Each entry is the whole declaration, name and quoted value, ready to be pasted into another
  // tag. A tag that does not end gives none.
  std::vector<std::string> out;
  const std::size_t end = XmlTagEnd(s, start);
  if (end == s.npos) return out;
  const std::string_view tag = s.substr(start, end - start);
  // Each search goes on from where the last ended: a hostile tag costs its
  // length once.
  constexpr std::size_t kMost = 100;
  for (std::size_t at = tag.find("xmlns:"); at != tag.npos && out.size() < kMost;) {
    const std::size_t eq = tag.find('=', at);
    const std::size_t open = eq == tag.npos ? tag.npos : tag.find_first_of("\"'", eq);
    const std::size_t close = open == tag.npos ? tag.npos : tag.find(tag[open], open + 1);
    if (close == tag.npos) break;
    // The space before it shows that the name begins here and is not the tail of a longer one.
    if (at > 0 && IsXmlSpace(tag[at - 1])) out.emplace_back(tag.substr(at, close + 1 - at));
    at = tag.find("xmlns:", close + 1);
  }
  return out;
}

// The rdf:Description elements of the extension's rdf:RDF, each declaring
// the namespaces the elements around them declared; false when it has no
// rdf:RDF.
bool DescriptionsOf(std::string_view ext, std::string& out) {
  const std::size_t rdf = ext.find("<rdf:RDF");
  const std::size_t inner = rdf == ext.npos ? ext.npos : XmlTagEnd(ext, rdf);
  // The last closing tag is taken, so the body reaches as far as the element can.
  const std::size_t end = inner == ext.npos ? ext.npos : ext.rfind("</rdf:RDF>");
  if (end == ext.npos || end < inner) return false;
  std::vector<std::string> outer = Declarations(ext, rdf);
  const std::size_t meta = ext.find(kXmpmetaStart);
  // Only an x:xmpmeta that opens before rdf:RDF can enclose it and lend it namespaces.
  if (meta != ext.npos && meta < rdf)
    for (std::string& d : Declarations(ext, meta)) outer.push_back(std::move(d));
  const std::string_view body = ext.substr(inner, end - inner);
  constexpr std::string_view kDescription = "<rdf:Description";
  out.clear();
  std::size_t from = 0;
  // tagEnd is declared in the loop's head because the step to the next element starts from it.
  // Descriptions nested in others are found too.
  for (std::size_t at = body.find(kDescription), tagEnd; at != body.npos;
       at = body.find(kDescription, tagEnd)) {
    tagEnd = XmlTagEnd(body, at);
    if (tagEnd == body.npos) return false;
    const std::string_view tag = body.substr(at, tagEnd - at);
    const std::size_t name = at + kDescription.size();
    // Copies up to and including the element's name, so the declarations land right after it,
    // ahead of its own attributes.
    out.append(body.substr(from, name - from));
    for (const std::string& d : outer) {
      // The equals sign ends the name: a search for xmlns:d= does not match xmlns:dc=. A prefix
      // the description declares itself is not added again.
      const std::string prefix = d.substr(0, d.find('=')) + "=";
      if (tag.find(prefix) == tag.npos) out += " " + d;
    }
    // The rest of this tag and its content are copied by the next append, or by the one after the
    // loop.
    from = name;
  }
  out.append(body.substr(from));
  return true;
}

// High byte first, as the segment header has it: 0x01020304 is written as the bytes 1, 2, 3, 4.
// ReadU32 is the inverse.
void AppendU32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(v >> shift);
}

// Needs at least four characters and ignores any beyond them. The cast keeps a byte above 127 from
// being sign-extended over the bits already read.
std::uint32_t ReadU32(std::string_view s) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(s[i]);
  return v;
}

// ASCII letters only, whatever the locale; strings of different length never match. It lets a
// digest written in lower case match the upper case that Md5Hex gives.
bool SameLetters(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return (x >= 'a' && x <= 'z' ? x - 32 : x) == (y >= 'a' && y <= 'z' ? y - 32 : y);
  });
}

}  // namespace

// Gives 32 upper-case hexadecimal digits, the length MergeExtendedXmp requires of a GUID.
std::string Md5Hex(std::string_view data) {
  std::array<std::uint32_t, 4> state = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  // For 150 bytes this is 128, two full blocks, and 22 bytes go into the tail.
  std::size_t whole = data.size() / 64 * 64;
  for (std::size_t i = 0; i < whole; i += 64) Md5Block(state, bytes + i);
  // The rest, a 1 bit, zeros, and the length in bits in the last 8 bytes.
  unsigned char tail[128] = {};
  const std::size_t rest = data.size() - whole;
  std::memcpy(tail, bytes + whole, rest);
  tail[rest] = 0x80;
  // The 0x80 byte and the length take 9 bytes: 55 left over just fill one block, 56 need a second.
  const std::size_t tailSize = rest < 56 ? 64 : 128;
  const std::uint64_t bits = static_cast<std::uint64_t>(data.size()) * 8;
  // The length goes in low byte first, as does the digest's output below.
  for (int i = 0; i < 8; ++i) tail[tailSize - 8 + i] = static_cast<unsigned char>(bits >> (8 * i));
  for (std::size_t i = 0; i < tailSize; i += 64) Md5Block(state, tail + i);
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (std::uint32_t word : state)
    for (int i = 0; i < 4; ++i) {
      const auto byte = static_cast<unsigned char>(word >> (8 * i));
      out += kDigits[byte >> 4];
      out += kDigits[byte & 15];
    }
  return out;
}

// Returns the standard packet and fills segments with the extension, cut into pieces. segmentBytes
// must be larger than the header worked out below, and the extension's size must fit 32 bits, as
// lengths and offsets are written that way.
std::string SplitExtendedXmp(std::string_view xmp, std::size_t standardBytes,
                             std::size_t segmentBytes, std::vector<std::string>& segments) {
  // The x:xmpmeta element goes into the extension whole; the packet around
  // it stays in the standard packet, so that reading puts them back as they
  // were.
  auto [start, end] = XmpmetaOf(xmp);
  // Without that element the whole text becomes the extension, and the standard packet is the
  // pointer alone.
  if (start == xmp.npos) start = 0, end = xmp.size();
  const std::string_view ext = xmp.substr(start, end - start);
  // Taken over exactly the bytes that go into the segments, since the reader checks the joined
  // pieces against it.
  const std::string guid = Md5Hex(ext);
  std::string standard =
      std::string(xmp.substr(0, start)) + NoteOnly(guid) + std::string(xmp.substr(end));
  // What surrounds the element can be large, padding for instance. It is then given up for a
  // minimal wrapper, while the element itself is still carried whole by the extension.
  if (standard.size() > standardBytes)
    standard = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>" +
               NoteOnly(guid) + "<?xpacket end=\"w\"?>";
  // The 8 is two 32-bit numbers, the full length and this piece's offset.
  const std::size_t header = kXmpExtensionHeader.size() + guid.size() + 8;
  const std::size_t piece = segmentBytes - header;
  segments.clear();
  // With pieces of 1000 bytes, 2500 bytes give offsets 0, 1000 and 2000, the last holding 500.
  for (std::size_t offset = 0; offset < ext.size(); offset += piece) {
    std::string s(kXmpExtensionHeader);
    s += guid;
    AppendU32(s, static_cast<std::uint32_t>(ext.size()));
    AppendU32(s, static_cast<std::uint32_t>(offset));
    s += ext.substr(offset, piece);
    segments.push_back(std::move(s));
  }
  return standard;
}

std::string MergeExtendedXmp(std::string standard, std::span<const std::string_view> segments,
                             std::vector<std::string>& warnings) {
  Note note;
  // Without a pointer the segments belong to nothing here, and the packet goes back unchanged.
  if (!FindNote(standard, note)) return standard;
  // Every failure ends here: a warning is added and the pointer removed, so the packet does not
  // name an extension it lacks. It relies on note's positions, so it must be called before
  // standard is changed.
  auto leaveOut = [&](const char* why) {
    warnings.push_back(std::string("extended XMP ") + why + ", left out");
    standard.erase(note.start, note.end - note.start);
    return standard;
  };
  constexpr std::size_t kGuid = 32, kHeader = kXmpExtensionHeader.size() + kGuid + 8;
  if (note.guid.size() != kGuid) return leaveOut("named by no valid digest");
  struct Piece {
    std::uint32_t offset;
    std::string_view data;
  };
  std::vector<Piece> pieces;
  std::uint32_t length = 0;
  std::size_t held = 0;
  for (std::string_view s : segments) {
    // Segments that are too short or carry another GUID are skipped, not treated as errors.
    if (s.size() < kHeader || !SameLetters(s.substr(kXmpExtensionHeader.size(), kGuid), note.guid))
      continue;
    const std::uint32_t full = ReadU32(s.substr(kHeader - 8)),
                        offset = ReadU32(s.substr(kHeader - 4));
    // The first matching segment sets the length; the others must agree with it.
    if (!pieces.empty() && full != length) return leaveOut("in pieces of different lengths");
    length = full;
    const std::string_view data = s.substr(kHeader);
    // Compared by subtraction, once the offset is known to be within the length, so nothing wraps.
    // Of 100 bytes, a piece of 20 at offset 90 is refused, as 20 > 10.
    if (offset > length || data.size() > length - offset)
      return leaveOut("with a piece past its end");
    pieces.push_back({offset, data});
    held += data.size();
  }
  if (pieces.empty()) return leaveOut("missing");
  // Pieces may come in any order, and twice; only the whole of it will do.
  if (held < length) return leaveOut("with pieces missing");
  std::sort(pieces.begin(), pieces.end(),
            [](const Piece& a, const Piece& b) { return a.offset < b.offset; });
  std::string ext(length, '\0');
  std::size_t covered = 0;
  for (const Piece& p : pieces) {
    // In order of offset, a piece starting past what is covered leaves a gap that no later piece
    // can fill.
    if (p.offset > covered) break;
    std::memcpy(ext.data() + p.offset, p.data.data(), p.data.size());
    // The maximum, because a piece lying wholly within an earlier one must not move the mark back.
    covered = std::max<std::size_t>(covered, p.offset + p.data.size());
  }
  // Repeats can hide a gap from the first count: of 200 bytes, the first 100 sent twice make held
  // 200 but covered 100.
  if (covered < length) return leaveOut("with pieces missing");
  if (!SameLetters(Md5Hex(ext), note.guid)) return leaveOut("that does not match its digest");

  // Ours: the pointer alone, the extension in its place.
  const auto [start, end] = XmpmetaOf(standard);
  // An exact match means the element holds nothing but the pointer, so replacing it whole loses
  // nothing.
  if (start != standard.npos &&
      std::string_view(standard).substr(start, end - start) == NoteOnly(note.guid))
    return standard.substr(0, start) + ext + standard.substr(end);
  // A toolkit's: the extension's descriptions beside the standard ones.
  std::string descriptions;
  const std::size_t close = standard.rfind("</rdf:RDF>");
  // The pointer has to lie before the place of insertion, or its positions would be wrong after
  // the insert.
  if (close == standard.npos || close < note.end || !DescriptionsOf(ext, descriptions))
    return leaveOut("that cannot be merged");
  // Inserted first, erased second: text added behind the pointer leaves its positions valid, while
  // erasing first would shift close.
  standard.insert(close, descriptions);
  standard.erase(note.start, note.end - note.start);
  return standard;
}

}  // namespace monocolor
