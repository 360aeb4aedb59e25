// File-name patterns over the file system, the same on every host (no POSIX glob).
//
// A star matches any run of characters within one path component, a question mark one
// character, and "[...]" one character of a set ("[!...]" one outside it; "a-z" ranges).
// Wildcards may stand in folder components too; "**" matches like "*": nothing is searched
// recursively. A wildcard never matches a name that begins with a dot unless that component
// of the pattern begins with a dot too. Letter case is compared as the host's file system
// compares it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::report_reader {

/// True when the whole of `name` (one path component) matches the component pattern
/// `pattern`: `match_name("*.docx", "a.docx")` is true, `match_name("*.docx", ".a.docx")`
/// is false.
bool match_name(std::string_view pattern, std::string_view name);

/// A component pattern read once, for the many names of a listing (a batch folder holds
/// thousands): `NamePattern(p).matches(name)` is `match_name(p, name)`.
class NamePattern {
 public:
  explicit NamePattern(std::string_view pattern);
  NamePattern(const NamePattern&);
  NamePattern(NamePattern&&) noexcept;
  NamePattern& operator=(const NamePattern&);
  NamePattern& operator=(NamePattern&&) noexcept;
  ~NamePattern();

  bool matches(std::string_view name) const;

  struct Token;  // a star, a question mark or a set, as the pattern is read into them

 private:
  std::vector<Token> tokens_;
  bool spells_leading_dot_;
  // Of a star and then ASCII characters ("*.docx"), those characters: a name matches when it
  // ends with them, as every ASCII byte of UTF-8 is a character of its own.
  std::optional<std::string> ascii_suffix_;
};

/// Every existing path that `pattern` (UTF-8 text) matches, sorted by its full text code
/// point by code point. A pattern without wildcards gives the path itself when it exists.
/// Each path keeps the folder part as the pattern spelled it: "examples/reports/*.docx"
/// gives "examples/reports/a.docx". A folder that does not exist or cannot be listed
/// matches nothing.
std::vector<std::filesystem::path> expand_pattern(std::string_view pattern);

/// Sorts paths by their UTF-8 text, code point by code point.
void sort_paths(std::vector<std::filesystem::path>& paths);

}  // namespace quillmere::report_reader
