/*
 * Lays out CLI11's help to a given width. HelpWidth finds a width that suits standard output, and
 * WrappingFormatter builds a formatter that keeps the width it is given. When CLI11 renders help,
 * the overrides send option descriptions, the opening and the footer through Wrapped, where lines
 * are broken.
 */
#include "help_format.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <vector>

namespace monocolor {
namespace {

constexpr std::size_t kNameColumns = 28;

class Wrapping : public CLI::Formatter {
 public:
  explicit Wrapping(std::size_t width) : width_(width) { column_width(kNameColumns); }

  std::string make_option(const CLI::Option* opt, bool positional) const override {
    std::string name = "  " + make_option_name(opt, positional) + make_option_opts(opt);
    const std::string desc = make_option_desc(opt);
    const std::size_t column = get_column_width();
    if (desc.empty()) return name + "\n";
    // A long name puts its description on the next line.
    name = name.size() >= column ? name + "\n" + std::string(column, ' ')
                                 : name + std::string(column - name.size(), ' ');
    // The first line already stands at column, so column serves as the indent of the following
    // lines only.
    return name + Wrapped(desc, width_, column) + "\n";
  }
  std::string make_description(const CLI::App* app) const override {
    const std::string desc = app->get_description();
    return desc.empty() ? "" : Wrapped(desc, width_) + "\n\n";
  }
  std::string make_footer(const CLI::App* app) const override {
    const std::string footer = app->get_footer();
    return footer.empty() ? "" : Wrapped(footer, width_) + "\n";
  }

 private:
  std::size_t width_;
};

}  // namespace

std::size_t HelpWidth() {
  winsize size{};
  if (::isatty(STDOUT_FILENO) && ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
    return std::clamp<std::size_t>(size.ws_col, 40, 160);
  return 80;
}

std::string Wrapped(const std::string& text, std::size_t width, std::size_t indent) {
  // Comparing before subtracting keeps the unsigned difference from wrapping. Width 80 with indent
  // 28 leaves 52; width 40 with indent 28 falls back to 20.
  const std::size_t room = width > indent + 20 ? width - indent : 20;
  std::vector<std::string> out;
  std::string filling;  // the prose line being filled
  auto flush = [&] {
    if (!filling.empty()) out.push_back(std::move(filling));
    // A moved-from string has unspecified contents, so it is emptied explicitly.
    filling.clear();
  };
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line.front() == ' ') {
      flush();
      out.push_back(line);
      continue;
    }
    std::istringstream words(line);
    for (std::string word; words >> word;) {
      // The 1 counts the joining space. A word longer than room is not split but gets a line of
      // its own.
      if (!filling.empty() && filling.size() + 1 + word.size() > room) flush();
      filling += (filling.empty() ? "" : " ") + word;
    }
  }
  // Prose still being filled when the text ends would otherwise be lost.
  flush();
  std::string joined;
  for (std::size_t i = 0; i < out.size(); ++i)
    joined +=
        (i == 0 ? "" : "\n") + (i == 0 || out[i].empty() ? "" : std::string(indent, ' ')) + out[i];
  return joined;
}

std::shared_ptr<CLI::Formatter> WrappingFormatter(std::size_t width) {
  return std::make_shared<Wrapping>(width);
}

}  // namespace monocolor
