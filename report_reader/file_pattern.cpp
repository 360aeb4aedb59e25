#include "report_reader/file_pattern.hpp"

#include <algorithm>
#include <string>
#include <system_error>
#include <utility>

#include "host/files.hpp"
#include "host/platform.hpp"
#include "text/text.hpp"

namespace quillmere::report_reader {

namespace {

namespace fs = std::filesystem;

// One element of a component pattern; a literal character is a set of one.
struct Token {
  enum class Kind { kStar, kAny, kSet };
  Kind kind;
  bool negated = false;
  std::vector<std::pair<char32_t, char32_t>> ranges;  // inclusive, by code point
};

// Drive letters, UNC shares and device prefixes exist only where "\" separates paths.
constexpr bool HAS_WINDOWS_ROOTS = platform::PATH_SEPARATORS.find('\\') != std::string_view::npos;

bool is_separator(char c) {
  return platform::PATH_SEPARATORS.find(c) != std::string_view::npos;
}

std::u32string decode(std::string_view text) {
  std::u32string out;
  for (std::size_t pos = 0; pos < text.size();) {
    const text::Decoded d = text::decode_utf8(text, pos);
    out.push_back(d.code_point);
    pos += d.length;
  }
  return out;
}

// Parses the set that opens with the "[" at `open`; returns the index past its "]", or 0
// when the bracket is never closed (it is then a literal "[").
std::size_t parse_set(const std::u32string& cps, std::size_t open, Token& set) {
  std::size_t pos = open + 1;
  set.negated = pos < cps.size() && cps[pos] == U'!';
  if (set.negated) ++pos;
  const std::size_t first = pos;
  if (pos < cps.size() && cps[pos] == U']') ++pos;  // a leading "]" is a member
  while (pos < cps.size() && cps[pos] != U']') ++pos;
  if (pos >= cps.size()) return 0;
  for (std::size_t i = first; i < pos;) {
    if (i + 2 < pos && cps[i + 1] == U'-') {
      set.ranges.emplace_back(cps[i], cps[i + 2]);
      i += 3;
    } else {
      set.ranges.emplace_back(cps[i], cps[i]);
      ++i;
    }
  }
  return pos + 1;
}

Token literal(char32_t cp) {
  return {Token::Kind::kSet, false, {{cp, cp}}};
}

std::vector<Token> tokenize(const std::u32string& cps) {
  std::vector<Token> tokens;
  for (std::size_t pos = 0; pos < cps.size();) {
    if (cps[pos] == U'*' || cps[pos] == U'?') {
      const auto kind = cps[pos++] == U'*' ? Token::Kind::kStar : Token::Kind::kAny;
      tokens.push_back({kind, false, {}});
      continue;
    }
    if (cps[pos] == U'[') {
      Token set{Token::Kind::kSet, false, {}};
      if (const std::size_t end = parse_set(cps, pos, set); end != 0) {
        tokens.push_back(std::move(set));
        pos = end;
        continue;
      }
    }
    tokens.push_back(literal(cps[pos++]));
  }
  return tokens;
}

// True when `token` (not a star) matches the one character `cp`.
bool matches_one(const Token& token, char32_t cp) {
  if (token.kind == Token::Kind::kAny) return true;
  const bool in_set = std::ranges::any_of(
      token.ranges, [cp](const auto& range) { return range.first <= cp && cp <= range.second; });
  return in_set != token.negated;
}

// Wildcard matching with backtracking to the latest star only, which is enough because
// every other token takes exactly one character.
bool match_tokens(const std::vector<Token>& tokens, const std::u32string& name) {
  std::size_t t = 0;
  std::size_t n = 0;
  std::size_t star = std::string::npos;
  std::size_t star_name = 0;
  while (n < name.size()) {
    if (t < tokens.size() && tokens[t].kind == Token::Kind::kStar) {
      star = t++;
      star_name = n;
    } else if (t < tokens.size() && matches_one(tokens[t], name[n])) {
      ++t;
      ++n;
    } else if (star != std::string::npos) {
      t = star + 1;
      n = ++star_name;
    } else {
      return false;
    }
  }
  while (t < tokens.size() && tokens[t].kind == Token::Kind::kStar) ++t;
  return t == tokens.size();
}

std::size_t skip_separators(std::string_view text, std::size_t pos) {
  while (pos < text.size() && is_separator(text[pos])) ++pos;
  return pos;
}

std::size_t skip_component(std::string_view text, std::size_t pos) {
  while (pos < text.size() && !is_separator(text[pos])) ++pos;
  return pos;
}

// Length of the part of `pattern` that names a root ("/", "C:\", "\\server\share\",
// "\\?\C:\") or a drive ("C:"); it is taken literally, never matched.
std::size_t root_length(std::string_view pattern) {
  if constexpr (HAS_WINDOWS_ROOTS) {
    if (pattern.size() >= 2 && is_separator(pattern[0]) && is_separator(pattern[1])) {
      std::size_t pos = skip_component(pattern, 2);  // server, or "?" / "." of a device path
      pos = skip_component(pattern, skip_separators(pattern, pos));  // share, or drive
      return skip_separators(pattern, pos);
    }
    const char c = pattern.empty() ? '\0' : pattern[0];
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (letter && pattern.size() >= 2 && pattern[1] == ':') return skip_separators(pattern, 2);
  }
  return skip_separators(pattern, 0);
}

// One component of a pattern and the separators that follow it, as spelled.
struct Part {
  std::string_view name;
  std::string_view separators;
};

std::vector<Part> split_parts(std::string_view rest) {
  std::vector<Part> parts;
  for (std::size_t pos = 0; pos < rest.size();) {
    const std::size_t name_end = skip_component(rest, pos);
    const std::size_t sep_end = skip_separators(rest, name_end);
    parts.push_back({rest.substr(pos, name_end - pos), rest.substr(name_end, sep_end - name_end)});
    pos = sep_end;
  }
  return parts;
}

// Appends to `out` the spelled `prefix` extended by every entry of that folder matching
// `part`; entries must be folders when `need_folder`.
void append_matches(const std::string& prefix, const Part& part, bool need_folder,
                    std::vector<std::string>& out) {
  const fs::path folder = prefix.empty() ? fs::path(".") : text::path_from_utf8(prefix);
  std::error_code ec;
  for (const host::FolderEntry& entry : host::list_folder(folder, ec)) {
    const std::string name = text::path_to_utf8(entry.name);
    if (!match_name(part.name, name)) continue;
    if (need_folder && !entry.is_folder) continue;
    out.push_back(prefix + name + std::string(part.separators));
  }
}

// True when the spelled candidate names something on disk (a folder when it ends in a
// separator).
bool exists_as_spelled(const std::string& candidate) {
  std::error_code ec;
  const fs::path path = text::path_from_utf8(candidate);
  if (!candidate.empty() && is_separator(candidate.back())) return fs::is_directory(path, ec);
  return fs::exists(path, ec);
}

// True when `component` holds a wildcard ("*", "?" or "["): it is matched, not taken as
// spelled.
bool has_wildcard(std::string_view component) {
  return component.find_first_of("*?[") != std::string_view::npos;
}

}  // namespace

bool match_name(std::string_view pattern, std::string_view name) {
  // A hidden name is reached only by a pattern that spells its leading dot.
  if (text::starts_with(name, ".") && !text::starts_with(pattern, ".")) return false;
  if constexpr (platform::FILE_NAMES_IGNORE_CASE) {
    return match_tokens(tokenize(decode(text::fold_case(pattern))), decode(text::fold_case(name)));
  } else {
    return match_tokens(tokenize(decode(pattern)), decode(name));
  }
}

std::vector<fs::path> expand_pattern(std::string_view pattern) {
  if (pattern.empty()) return {};
  const std::size_t root = root_length(pattern);
  const std::vector<Part> parts = split_parts(pattern.substr(root));
  std::vector<std::string> candidates{std::string(pattern.substr(0, root))};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const Part& part = parts[i];
    if (!has_wildcard(part.name)) {
      // Taken literally; whether it exists shows at the next listing or the final check.
      for (std::string& candidate : candidates) {
        candidate.append(part.name).append(part.separators);
      }
      continue;
    }
    const bool need_folder = i + 1 < parts.size() || !part.separators.empty();
    std::vector<std::string> next;
    for (const std::string& candidate : candidates) {
      append_matches(candidate, part, need_folder, next);
    }
    candidates = std::move(next);
  }
  // What the last listing gave exists; asking again would lose the names that Windows
  // reserves for devices ("CON.docx", "COM1.docx"), which a lookup by name takes for the
  // device, and which are then each an error row of their own.
  const bool listed = !parts.empty() && has_wildcard(parts.back().name);
  std::vector<fs::path> paths;
  for (const std::string& candidate : candidates) {
    if (listed || exists_as_spelled(candidate)) paths.push_back(text::path_from_utf8(candidate));
  }
  sort_paths(paths);
  const auto same = [](const fs::path& a, const fs::path& b) {
    return text::path_to_utf8(a) == text::path_to_utf8(b);
  };
  paths.erase(std::unique(paths.begin(), paths.end(), same), paths.end());
  return paths;
}

void sort_paths(std::vector<fs::path>& paths) {
  // std::string compares as unsigned char, and UTF-8 byte order is code point order. Each
  // path's text is made once, not twice a comparison (20,000 reports take 300,000 of them).
  std::vector<std::pair<std::string, fs::path>> keyed;
  keyed.reserve(paths.size());
  for (fs::path& path : paths) keyed.emplace_back(text::path_to_utf8(path), std::move(path));
  std::ranges::sort(keyed, {}, &std::pair<std::string, fs::path>::first);
  for (std::size_t i = 0; i < paths.size(); ++i) paths[i] = std::move(keyed[i].second);
}

}  // namespace quillmere::report_reader
