// XMP too large for one JPEG APP1 segment: a standard packet that names the
// rest by its MD5 digest, and the rest in extension segments. Private to
// imageio.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace monocolor {

// What an extension segment starts with; then the 32 hexadecimal digits of
// the digest, the full length and the offset of its piece (4 bytes each, most
// significant first) and the piece.
inline constexpr std::string_view kXmpExtensionHeader{"http://ns.adobe.com/xmp/extension/\0", 35};

// The MD5 digest of data in 32 uppercase hexadecimal digits.
std::string Md5Hex(std::string_view data);

// The packet as JPEG holds it when it is larger than standardBytes: a
// standard packet of at most standardBytes that points to the rest, and the
// extension segments' contents (each from kXmpExtensionHeader on, at most
// segmentBytes). xmp must be larger than standardBytes.
std::string SplitExtendedXmp(std::string_view xmp, std::size_t standardBytes,
                             std::size_t segmentBytes, std::vector<std::string>& segments);

// The standard packet with the extension it points to merged in, as one
// packet; segments are the contents of the extension segments the file
// holds, kXmpExtensionHeader and all, in the file's order. An extension that
// is missing, incomplete or damaged is left out with a warning, and so is the
// pointer to it.
std::string MergeExtendedXmp(std::string standard, std::span<const std::string_view> segments,
                             std::vector<std::string>& warnings);

}  // namespace monocolor
