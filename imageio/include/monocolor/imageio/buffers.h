// Large buffers made at once, as pictures and files need them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace monocolor {

// Asks the system to back bytes [data, data + size), not yet touched, with
// huge pages where it can: a fresh buffer of many megabytes otherwise costs
// a page fault every 4 KB, which can take longer than the work on it.
void AdviseLarge(void* data, std::size_t size);

// v.reserve(size), advised so.
void ReserveLarge(std::vector<std::uint8_t>& v, std::size_t size);

}  // namespace monocolor
