#include "pipeline/detail/near_miss_names.hpp"

#include <algorithm>
#include <unordered_map>

#include "pipeline/detail/notes.hpp"
#include "text/text.hpp"

namespace quillmere::pipeline::detail {

namespace {

// The first line of the sheet's mapping that gives each canonical name.
std::unordered_map<std::string, std::size_t> canonical_lines(const LabelMapping& mapping,
                                                             std::string_view sheet) {
  std::unordered_map<std::string, std::size_t> lines;
  for (const auto& [label, canonical] : mapping[sheet]) {
    const std::size_t line = mapping.line_of(sheet, label).value_or(0);
    const auto [it, added] = lines.emplace(canonical, line);
    if (!added) it->second = std::min(it->second, line);
  }
  return lines;
}

// The columns of `names` that share a spelling key, each group in column order, the groups
// in the order of their first column; a group of one is left out.
std::vector<std::vector<std::string>> groups_of_spellings(const std::vector<std::string>& names) {
  std::vector<std::vector<std::string>> groups;
  std::unordered_map<std::string, std::size_t> group_of;
  for (const std::string& name : names) {
    std::string key = spelling_key(name);
    if (key.empty()) continue;
    const auto [it, added] = group_of.emplace(std::move(key), groups.size());
    if (added) groups.emplace_back();
    std::vector<std::string>& group = groups[it->second];
    if (std::find(group.begin(), group.end(), name) == group.end()) group.push_back(name);
  }
  std::erase_if(groups, [](const auto& group) { return group.size() < 2; });
  return groups;
}

// The note on one sheet's canonical name `canonical` and the other spelling `other`.
std::string note(const std::string& head, const SheetNames& names,
                 const std::unordered_map<std::string, std::size_t>& lines,
                 const std::string& canonical, const std::string& other) {
  const std::string line = std::to_string(lines.at(canonical));
  std::string text = head + "the canonical name " + in_quotes(canonical) + " of line " + line +
                     " (" + std::string(names.sheet) + ") and ";
  std::string remedy;
  if (const auto other_line = lines.find(other); other_line != lines.end()) {
    text +=
        "the canonical name " + in_quotes(other) + " of line " + std::to_string(other_line->second);
    remedy = "give both lines one spelling";
  } else {
    const auto& run = names.run;
    text += std::find(run.begin(), run.end(), other) != run.end()
                ? "the label " + in_quotes(other)
                : "the master's column " + in_quotes(other);
    remedy = "give line " + line + " the canonical name " + in_quotes(other);
  }
  return text +
         " differ only in letter case, blanks or punctuation; they stay two columns (if "
         "they are one field, " +
         remedy + ")";
}

}  // namespace

std::string spelling_key(std::string_view name) {
  std::string kept;
  bool last_was_digit = false;
  bool at_break = false;  // a character that is neither letter nor number since the last kept
  for (std::size_t i = 0; i < name.size();) {
    const text::Decoded d = text::decode_utf8(name, i);
    const std::string_view character = name.substr(i, d.length);
    i += d.length;
    if (!text::is_word_character(d.code_point)) {
      at_break = !kept.empty();
      continue;
    }
    const bool digit = text::is_decimal_digit(d.code_point);
    if (at_break && digit && last_was_digit) kept += ' ';
    kept += character;
    last_was_digit = digit;
    at_break = false;
  }
  return text::fold_case(kept);
}

std::vector<std::string> near_miss_names(const LabelMapping& mapping,
                                         const std::filesystem::path& mapping_path,
                                         std::initializer_list<SheetNames> sheets) {
  std::vector<std::string> notes;
  const std::string head = "mapping '" + text::path_to_utf8(mapping_path) + "': ";
  for (const SheetNames& names : sheets) {
    const auto lines = canonical_lines(mapping, names.sheet);
    if (lines.empty()) continue;
    for (const std::vector<std::string>& group : groups_of_spellings(names.master)) {
      for (std::size_t i = 0; i < group.size(); ++i) {
        for (std::size_t j = i + 1; j < group.size(); ++j) {
          if (lines.contains(group[i])) {
            notes.push_back(note(head, names, lines, group[i], group[j]));
          } else if (lines.contains(group[j])) {
            notes.push_back(note(head, names, lines, group[j], group[i]));
          }
        }
      }
    }
  }
  return notes;
}

}  // namespace quillmere::pipeline::detail
