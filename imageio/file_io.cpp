#include <monocolor/imageio/file_io.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace monocolor {
namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

bool ReadFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    error = std::strerror(errno);
    return false;
  }
  // Read in one go when the size is known, else grow as the data comes.
  bytes.clear();
  if (std::fseek(file.get(), 0, SEEK_END) == 0) {
    const long size = std::ftell(file.get());
    std::rewind(file.get());
    if (size > 0) bytes.resize(static_cast<std::size_t>(size));
  }
  // Cut to what was really read; the loop below then takes whatever lies past the measured size,
  // or everything when no size was found.
  std::size_t have = std::fread(bytes.data(), 1, bytes.size(), file.get());
  bytes.resize(have);
  std::uint8_t buffer[1 << 16];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0;)
    bytes.insert(bytes.end(), buffer, buffer + n);
  // fread gives 0 at the end and on an error alike; only ferror tells them apart.
  if (std::ferror(file.get())) {
    error = "read error";
    return false;
  }
  return true;
}

bool WriteFile(const std::string& path, std::span<const std::uint8_t> bytes, std::string& error) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
  if (!file) {
    error = std::strerror(errno);
    return false;
  }
  // No bytes may come as a null pointer, which fwrite may not be given.
  if ((!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) ||
      std::fclose(file.release()) != 0) {
    error = std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace monocolor
