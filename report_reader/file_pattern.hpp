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
#include <string_view>
#include <vector>

namespace quillmere::report_reader {

/// True when the whole of `name` (one path component) matches the component pattern
/// `pattern`: `match_name("*.docx", "a.docx")` is true, `match_name("*.docx", ".a.docx")`
/// is false.
bool match_name(std::string_view pattern, std::string_view name);

/// Every existing path that `pattern` (UTF-8 text) matches, sorted by its full text code
/// point by code point. A pattern without wildcards gives the path itself when it exists.
/// Each path keeps the folder part as the pattern spelled it: "examples/reports/*.docx"
/// gives "examples/reports/a.docx". A folder that does not exist or cannot be listed
/// matches nothing.
std::vector<std::filesystem::path> expand_pattern(std::string_view pattern);

/// Sorts paths by their UTF-8 text, code point by code point.
void sort_paths(std::vector<std::filesystem::path>& paths);

}  // namespace quillmere::report_reader
