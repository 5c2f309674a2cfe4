// Whole-file reads and writes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace monocolor {

// False with a description of the problem in error.
bool ReadFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error);
bool WriteFile(const std::string& path, std::span<const std::uint8_t> bytes, std::string& error);

}  // namespace monocolor
