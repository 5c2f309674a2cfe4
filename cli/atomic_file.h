// Writing a file so that it is either wholly there or not changed at all.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace monocolor {

// Writes bytes to a temporary file beside path and renames it over path only
// once it is complete and on disk. On failure path is as it was, no temporary
// file is left, and error says what went wrong.
bool WriteFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes,
                         std::string& error);

}  // namespace monocolor
