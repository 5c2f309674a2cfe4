// Writes the command's man page and its bash, zsh and fish completions from
// its table of options (monocolor/options.h: names, value names, the values
// taken, defaults, help) and its --help (the description, the colour forms,
// the exit statuses, and the options the parser adds itself, --help and
// --version), so that none of them is written twice.
//   monocolor_shell_files HELP_TEXT VERSION EXAMPLES OUT_DIR
// writes OUT_DIR/monocolor.1, monocolor.bash, _monocolor and monocolor.fish.
#include <monocolor/imageio/image_file.h>
#include <monocolor/options.h>

#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

namespace monocolor {
namespace {

// What a value is, for the shells to offer: a file or a folder, else the
// option's choices or nothing.
enum class ValueKind { None, Text, File, Directory };

// One option as the writers below need it. ParseHelp fills it from the help text, then TakeRows
// overwrites all but the names for options that have a row in the table.
struct OptionDoc {
  std::vector<std::string> names;  // "-o", "--output-dir"
  std::string value;               // its value's name ("DIR"); empty for a flag
  std::string fallback;            // the default, as --help shows it
  std::string help;
  std::vector<std::string> choices;  // the values it takes, where they are few
  ValueKind kind = ValueKind::None;
};

// The help text taken apart by ParseHelp. The paragraphs are single unwrapped lines, which Roff
// relies on when it escapes them.
struct Help {
  std::vector<std::string> opening;   // paragraphs before the usage lines
  std::vector<std::string> synopsis;  // "monocolor [options] INPUT OUTPUT"
  std::vector<std::string> after;     // paragraphs between the usage lines and Usage:
  std::vector<OptionDoc> options;
  std::vector<std::string> footer;  // paragraphs after the options
};

std::string Trimmed(std::string_view text) {
  const auto begin = text.find_first_not_of(' ');
  // Text of nothing but spaces has no first character to cut from, so it gives an empty string.
  // Tabs are not trimmed.
  if (begin == std::string_view::npos) return {};
  return std::string(text.substr(begin, text.find_last_not_of(' ') - begin + 1));
}

// Empty parts are kept: "-o,--output-dir" split at the comma gives two parts, "a,,b" gives three,
// and an empty text gives one empty part.
std::vector<std::string> Split(std::string_view text, char by) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  for (std::size_t next; (next = text.find(by, at)) != std::string_view::npos; at = next + 1)
    parts.emplace_back(text.substr(at, next - at));
  parts.emplace_back(text.substr(at));
  return parts;
}

// Appends a wrapped line to a paragraph, joined by a space.
void Join(std::string& paragraph, std::string_view line) {
  if (!paragraph.empty()) paragraph += ' ';
  paragraph += Trimmed(line);
}

// --help as CLI11 lays it out: the description, "Usage:", "Positionals:",
// "Options:" with one option a line (its description wrapped onto lines
// indented further), then the footer.
Help ParseHelp(std::istream& in) {
  // Reads line by line through four parts that only follow one another forwards. Text gathers in
  // paragraph until flush moves it to the list that paragraphs points at, so that pointer must
  // change only after a flush.
  Help help;
  enum { Opening, Usage, Options, Footer } part = Opening;
  std::string paragraph;
  std::vector<std::string>* paragraphs = &help.opening;
  auto flush = [&] {
    // Several blank lines in a row therefore add no empty paragraphs.
    if (!paragraph.empty()) paragraphs->push_back(paragraph);
    paragraph.clear();
  };
  for (std::string line; std::getline(in, line);) {
    if (part == Opening) {
      if (line.starts_with("Usage:")) {
        flush();
        part = Usage;
      } else if (line.starts_with("  monocolor ")) {
        flush();
        // Usage lines written inside the description. Once one is seen, later paragraphs go to
        // after instead of opening.
        help.synopsis.push_back(Trimmed(line));
        paragraphs = &help.after;
      } else if (line.empty()) {
        flush();
      } else {
        Join(paragraph, line);
      }
    } else if (part == Usage) {
      // Everything up to the exact line "Options:" is skipped, the list of positionals included.
      if (line == "Options:") part = Options;
    } else if (part == Options) {
      // The first blank line ends the options, and all that follows is footer.
      if (line.empty()) {
        part = Footer;
        paragraphs = &help.footer;
      } else if (line.starts_with("  -")) {
        OptionDoc option;
        const std::string entry = Trimmed(line);
        const auto namesEnd = entry.find(' ');
        // The names end at the first space, so they must be joined by commas alone, as in
        // "-o,--output-dir".
        option.names = Split(entry.substr(0, namesEnd), ',');
        std::string rest = namesEnd == std::string::npos ? "" : entry.substr(namesEnd);
        // One space after the names introduces a value's name; two or more lead straight to the
        // help. From "-o,--output-dir DIR    Where to write", rest is " DIR    Where to write",
        // which gives the value DIR and leaves the help. A value "N=4" would give the name N and
        // the default 4.
        if (rest.size() > 1 && rest[0] == ' ' && rest[1] != ' ') {  // its value's name
          const auto valueEnd = rest.find(' ', 1);
          const std::string value = rest.substr(1, valueEnd - 1);
          const auto equals = value.find('=');
          option.value = value.substr(0, equals);
          if (equals != std::string::npos) option.fallback = value.substr(equals + 1);
          rest = valueEnd == std::string::npos ? "" : rest.substr(valueEnd);
        }
        option.help = Trimmed(rest);
        // This kind lasts only for options without a row in the table; TakeRows sets it anew for
        // the others.
        if (option.value == "DIR")
          option.kind = ValueKind::Directory;
        else if (!option.value.empty())
          option.kind = ValueKind::Text;
        help.options.push_back(option);
      } else if (!help.options.empty()) {
        // A line not starting an option continues the help of the one before; with no option yet,
        // it is dropped.
        Join(help.options.back().help, line);
      }
    } else if (line.empty()) {
      flush();
    } else {
      Join(paragraph, line);
    }
  }
  // The last paragraph may end with the input rather than with a blank line.
  flush();
  return help;
}

// The options as --help lists them, each of the table's rows taking its
// row's help, default and values: --format the names of the formats built
// here.
void TakeRows(std::vector<OptionDoc>& options) {
  for (OptionDoc& option : options) {
    const OptionRow* row = nullptr;
    // Only long names are looked up; if an option has several, the last one decides the row.
    for (const std::string& name : option.names)
      if (name.starts_with("--")) row = FindOption(name);
    // Options the parser adds itself have no row and keep what ParseHelp read.
    if (row == nullptr) continue;
    option.value = std::string(row->type);
    option.help = std::string(row->help);
    // When the help already speaks of a default, adding one would say it twice. The machine's
    // default is then left out, while the default text is still added if its row asks for it with
    // showDefault.
    const bool said = option.help.find("default") != std::string::npos;
    option.fallback.clear();
    if (!row->machineDefault.empty() && !said)
      option.fallback = std::string(row->machineDefault);
    else if (!row->defaultText.empty() && (row->showDefault || !said))
      option.fallback = std::string(row->defaultText);
    option.choices.assign(row->values.begin(), row->values.end());
    // Added after the row's own values, so the completions offer the formats that Codecs() lists.
    if (row->name == "--format")
      for (const Codec* codec : Codecs()) option.choices.emplace_back(codec->name);
    option.kind = row->type.empty()     ? ValueKind::None
                  : row->type == "DIR"  ? ValueKind::Directory
                  : row->type == "FILE" ? ValueKind::File
                                        : ValueKind::Text;
  }
}

// Text for roff: backslashes and hyphens escaped, no line starting with a
// control character.
std::string Roff(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else
      out += c;
  }
  // Added after the loop, or its own backslash would be escaped. Only the first character of the
  // text is tested, so the text must not hold line breaks.
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

// The paragraph whose text begins with heading ("Exit status: ..."), without
// it; empty when there is none.
std::string TakeParagraph(std::vector<std::string>& paragraphs, std::string_view heading) {
  for (auto it = paragraphs.begin(); it != paragraphs.end(); ++it) {
    if (it->starts_with(heading)) {
      // Copied before the erase, which destroys the string the view looks into.
      std::string text = Trimmed(std::string_view(*it).substr(heading.size()));
      paragraphs.erase(it);
      return text;
    }
  }
  return {};
}

// Takes its own copy of help, because TakeParagraph removes paragraphs from the footer; the
// caller's copy stays whole for the completions. In roff a request must begin its line, so each
// piece ends with a line break before the next request.
void WriteManPage(std::ostream& out, Help help, const std::string& version,
                  const std::vector<std::string>& examples) {
  out << ".\\\" monocolor(1), written from the command's option table and --help by\n"
      << ".\\\" monocolor_shell_files.\n"
      << ".TH MONOCOLOR 1 \"\" \"monocolor " << Roff(version) << "\" \"User Commands\"\n"
      << ".SH NAME\nmonocolor \\- recolour images as two-tone pictures or through a map of "
         "colour stops\n"
      << ".SH SYNOPSIS\n";
  for (const std::string& usage : help.synopsis) {
    out << ".B monocolor\n";
    // Drops the command's name, already written in bold. "monocolor [options] INPUT OUTPUT" leaves
    // three words, each in italics on its own request line, and words starting with a hyphen are
    // bold.
    const std::string rest = usage.substr(usage.find(' ') + 1);
    for (const std::string& word : Split(rest, ' ')) {
      if (word.starts_with("-"))
        out << ".B " << Roff(word) << "\n";
      else
        out << ".I " << Roff(word) << "\n";
    }
    out << ".br\n";
  }
  out << ".SH DESCRIPTION\n";
  for (const std::string& paragraph : help.opening) out << Roff(paragraph) << "\n.PP\n";
  for (const std::string& paragraph : help.after) out << Roff(paragraph) << "\n.PP\n";
  // Both are taken out before the footer is printed, so they appear only in their own sections
  // further down.
  const std::string colours = TakeParagraph(help.footer, "Colours:");
  const std::string status = TakeParagraph(help.footer, "Exit status:");
  for (const std::string& paragraph : help.footer) out << Roff(paragraph) << "\n.PP\n";
  out << ".SH OPTIONS\n";
  for (const OptionDoc& option : help.options) {
    out << ".TP\n";
    // The line after .TP is the tag, so the names and the value's name must stay on one line, and
    // the help starts on the next.
    for (std::size_t i = 0; i < option.names.size(); ++i)
      out << (i ? ", " : "") << "\\fB" << Roff(option.names[i]) << "\\fR";
    if (!option.value.empty()) out << " \\fI" << Roff(option.value) << "\\fR";
    out << "\n" << Roff(option.help);
    if (!option.fallback.empty()) out << " (default " << Roff(option.fallback) << ")";
    out << "\n";
  }
  if (!colours.empty()) out << ".SH COLOURS\n" << Roff(colours) << "\n";
  if (!status.empty()) out << ".SH EXIT STATUS\n" << Roff(status) << "\n";
  if (!examples.empty()) {
    out << ".SH EXAMPLES\n";
    // Examples come in pairs, what is done and then the command; a last line without a partner is
    // left out. Filling is off around the command so that it is not rewrapped.
    for (std::size_t i = 0; i + 1 < examples.size(); i += 2)
      out << ".PP\n"
          << Roff(examples[i]) << "\n.PP\n.RS\n.nf\n"
          << Roff(examples[i + 1]) << "\n.fi\n.RE\n";
  }
  out << ".SH SEE ALSO\nThe pages of docs/ in monocolor's source: command.md, formats.md, "
         "install.md.\n";
}

// Words for a shell's single quotes.
std::string Quoted(std::string_view text) {
  std::string out = "'";
  // Nothing can be escaped inside single quotes, so a quote closes them, adds an escaped quote and
  // opens them again: it's becomes 'it'\''s'.
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The script first looks at the word before the cursor: if it is an option that takes a value,
// only values are offered. Otherwise a word starting with a hyphen completes to option names, and
// anything else to files.
void WriteBash(std::ostream& out, const Help& help) {
  out << "# bash completion for monocolor(1), written from the command's options by\n"
         "# monocolor_shell_files.\n"
         "_monocolor() {\n"
         "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
         "  COMPREPLY=()\n"
         "  case $prev in\n";
  for (const OptionDoc& option : help.options) {
    // A flag takes no value, so the word after it is completed as if the flag were not there.
    if (option.kind == ValueKind::None) continue;
    std::string names;
    // All spellings share one branch, as in "-o|--output-dir)".
    for (const std::string& name : option.names) names += (names.empty() ? "" : "|") + name;
    out << "    " << names << ")\n";
    if (!option.choices.empty()) {
      std::string words;
      for (const std::string& choice : option.choices) words += (words.empty() ? "" : " ") + choice;
      // compgen splits this list at white space, so a choice must not contain any.
      out << "      COMPREPLY=($(compgen -W " << Quoted(words) << " -- \"$cur\"))\n";
    } else if (option.kind == ValueKind::Directory) {
      out << "      compopt -o filenames 2>/dev/null\n"
             "      COMPREPLY=($(compgen -d -- \"$cur\"))\n";
    } else if (option.kind == ValueKind::File) {
      out << "      compopt -o filenames 2>/dev/null\n"
             "      COMPREPLY=($(compgen -f -- \"$cur\"))\n";
    }
    // For free text nothing was put into COMPREPLY, so returning here offers nothing rather than
    // files.
    out << "      return ;;\n";
  }
  out << "  esac\n"
         "  if [[ $cur == -* ]]; then\n"
         "    COMPREPLY=($(compgen -W "
      << Quoted([&] {
           std::string words;
           for (const OptionDoc& option : help.options)
             for (const std::string& name : option.names)
               words += (words.empty() ? "" : " ") + name;
           return words;
         }())
      << " -- \"$cur\"))\n"
         "    return\n"
         "  fi\n"
         "  compopt -o filenames 2>/dev/null\n"
         "  COMPREPLY=($(compgen -f -- \"$cur\"))\n"
         "}\n"
         "complete -F _monocolor monocolor\n";
}

// Text for a zsh _arguments entry: brackets, colons and backslashes escaped.
std::string ZshText(std::string_view text) {
  std::string out;
  for (const char c : text) {
    // These characters divide an entry into its parts: a colon in the help, as in "a:b", must come
    // out as "a\:b" to stay text.
    if (c == '[' || c == ']' || c == ':' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// Writes one _arguments entry for each spelling of an option. For "-o" and "--output-dir" with the
// value DIR, the long one becomes '(-o --output-dir)--output-dir=[help]:DIR:_files -/', and the
// short one differs only in ending its name with "+".
void WriteZsh(std::ostream& out, const Help& help) {
  out << "#compdef monocolor\n"
         "# zsh completion for monocolor(1), written from the command's options by\n"
         "# monocolor_shell_files.\n"
         "_arguments -s -S \\\n";
  for (const OptionDoc& option : help.options) {
    std::string action;
    if (option.kind != ValueKind::None) {
      action = ":" + ZshText(option.value) + ":";
      if (!option.choices.empty()) {
        action += "(";
        for (std::size_t i = 0; i < option.choices.size(); ++i)
          action += (i ? " " : "") + ZshText(option.choices[i]);
        action += ")";
      } else if (option.kind == ValueKind::Directory) {
        action += "_files -/";
      } else if (option.kind == ValueKind::File) {
        action += "_files";
      } else {
        // A single space as the action tells zsh that a value is needed but that there are no
        // matches to offer.
        action += " ";
      }
    }
    // The names in parentheses exclude one another, so once one spelling is typed the other is no
    // longer offered.
    std::string exclusive;
    for (const std::string& name : option.names) exclusive += (exclusive.empty() ? "" : " ") + name;
    for (const std::string& name : option.names) {
      // After "=" the value may follow an equals sign or be the next word; after "+" it may be
      // joined to the option or be the next word.
      const bool isLong = name.starts_with("--");
      const std::string entry = (option.names.size() > 1 ? "(" + exclusive + ")" : std::string()) +
                                name +
                                (option.kind == ValueKind::None ? ""
                                 : isLong                       ? "="
                                                                : "+") +
                                "[" + ZshText(option.help) + "]" + action;
      // Quoted last, over the text ZshText has escaped, since the shell strips the quotes before
      // _arguments reads the backslashes. The trailing backslash continues the command, which the
      // line for image files ends.
      out << "  " << Quoted(entry) << " \\\n";
    }
  }
  out << "  '*:image file:_files'\n";
}

// Each option becomes one complete command. Here -x means a value is needed and files are not
// offered, while -r with -F needs a value and does offer files. A flag gets neither, only its
// names and description.
void WriteFish(std::ostream& out, const Help& help) {
  out << "# fish completion for monocolor(1), written from the command's options by\n"
         "# monocolor_shell_files.\n";
  for (const OptionDoc& option : help.options) {
    out << "complete -c monocolor";
    for (const std::string& name : option.names)
      out << (name.starts_with("--") ? " -l " + name.substr(2) : " -s " + name.substr(1));
    if (!option.choices.empty()) {
      std::string words;
      for (const std::string& choice : option.choices) words += (words.empty() ? "" : " ") + choice;
      out << " -x -a " << Quoted(words);
    } else if (option.kind == ValueKind::Directory) {
      out << " -x -a '(__fish_complete_directories)'";
    } else if (option.kind == ValueKind::File) {
      out << " -r -F";
    } else if (option.kind == ValueKind::Text) {
      out << " -x";
    }
    out << " -d " << Quoted(option.help) << "\n";
  }
}

}  // namespace
}  // namespace monocolor

// Parses the help, completes it from the table and then writes the four files. It returns 2 for a
// wrong call and 1 when an input or output fails; files written before a failure stay in place.
int main(int argc, char** argv) {
  using namespace monocolor;
  if (argc != 5) {
    std::cerr << "usage: monocolor_shell_files HELP_TEXT VERSION EXAMPLES OUT_DIR\n";
    return 2;
  }
  std::ifstream helpFile(argv[1]);
  std::ifstream examplesFile(argv[3]);
  if (!helpFile || !examplesFile) {
    std::cerr << "monocolor_shell_files: " << (helpFile ? argv[3] : argv[1])
              << ": cannot be read\n";
    return 1;
  }
  Help help = ParseHelp(helpFile);
  // The parser's own options may bring the count above the table's, so only a shorter list is
  // refused. That catches a help text whose layout ParseHelp did not recognise before incomplete
  // files are written.
  if (help.options.size() < kOptionCount) {
    std::cerr << "monocolor_shell_files: " << argv[1] << ": the help lists " << help.options.size()
              << " options, not the table's " << kOptionCount << "\n";
    return 1;
  }
  TakeRows(help.options);
  // EXAMPLES: a line saying what, then the command line, then a blank line.
  std::vector<std::string> examples;
  // With blank lines and "#" lines dropped, the rest must alternate strictly between description
  // and command, since WriteManPage pairs them by position.
  for (std::string line; std::getline(examplesFile, line);)
    if (!line.empty() && !line.starts_with("#")) examples.push_back(line);
  const std::string dir = argv[4];
  // The three completion writers share one signature and can go through a table; the man page also
  // needs the version and the examples, so it is written apart.
  struct Output {
    const char* name;
    void (*write)(std::ostream&, const Help&);
  };
  std::ofstream man(dir + "/monocolor.1");
  WriteManPage(man, help, argv[2], examples);
  const Output outputs[] = {
      {"monocolor.bash", WriteBash}, {"_monocolor", WriteZsh}, {"monocolor.fish", WriteFish}};
  for (const Output& output : outputs) {
    std::ofstream file(dir + "/" + output.name);
    output.write(file, help);
    // A stream that failed to open stays failed while it is written to, so this one test covers
    // the opening as well.
    if (!file) {
      std::cerr << "monocolor_shell_files: " << dir << "/" << output.name
                << ": could not be written\n";
      return 1;
    }
  }
  // Tested after the completions, so a man page that could not be opened does not keep them from
  // being written.
  if (!man) {
    std::cerr << "monocolor_shell_files: " << dir << "/monocolor.1: could not be written\n";
    return 1;
  }
  return 0;
}
