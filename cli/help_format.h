// --help laid out to fit the terminal it is read on.
#pragma once

#include <CLI/CLI.hpp>
#include <cstddef>
#include <memory>
#include <string>

namespace monocolor {

// The columns --help is laid out in: the terminal's when standard output is
// one, else 80.
std::size_t HelpWidth();

// text wrapped to width columns, each line after the first indented by
// indent spaces. Paragraphs (parted by a blank line) stay parted; within one,
// lines are joined and broken again between words, but lines that begin with
// a space are kept as they are, as examples are.
std::string Wrapped(const std::string& text, std::size_t width, std::size_t indent = 0);

// CLI11's layout with the descriptions, the help's opening and its footer
// wrapped to width.
std::shared_ptr<CLI::Formatter> WrappingFormatter(std::size_t width);

}  // namespace monocolor
