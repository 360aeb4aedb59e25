#include "pipeline/detail/join_check.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>

#include "pipeline/detail/join.hpp"
#include "pipeline/detail/notes.hpp"
#include "table/output_schema.hpp"
#include "text/text.hpp"

namespace quillmere::pipeline::detail {

namespace {

// What a typist varies in a number, each a way of writing it that leaves that out.
enum Variation : unsigned { CASE = 1, BLANKS = 2, PUNCTUATION = 4 };

// `number` without the variations of `leave_out`: folded to one case, without white space,
// without punctuation and symbols.
std::string without(std::string_view number, unsigned leave_out) {
  const std::string folded = (leave_out & CASE) ? text::fold_case(number) : std::string(number);
  std::string out;
  for (std::size_t pos = 0; pos < folded.size();) {
    const text::Decoded d = text::decode_utf8(folded, pos);
    const bool blank = text::is_white_space(d.code_point);
    const bool punctuation = !blank && !text::is_word_character(d.code_point);
    if (!(blank && (leave_out & BLANKS)) && !(punctuation && (leave_out & PUNCTUATION))) {
      out.append(folded, pos, d.length);
    }
    pos += d.length;
  }
  return out;
}

std::string named(unsigned variations) {
  std::string out;
  for (const auto& [v, name] : {std::pair{CASE, "letter case"}, std::pair{BLANKS, "blanks"},
                                std::pair{PUNCTUATION, "punctuation"}}) {
    if ((variations & v) == 0) continue;
    out += (out.empty() ? "" : " and ") + std::string(name);
  }
  return out;
}

constexpr std::uint32_t NONE = TextPool::NONE;

// The key of row `r` of a side, or nothing when it lacks a file or a number.
std::optional<JoinKey> key_of(const JoinSide& side, std::size_t r) {
  if (side.files[r] == NONE || side.numbers[r] == NONE) return std::nullopt;
  return join_key(side.files[r], side.numbers[r]);
}

// The keys of a side, sorted, each as often as a row has it.
std::vector<JoinKey> sorted_keys(const JoinSide& side) {
  std::vector<JoinKey> keys;
  for (std::size_t r = 0; r < side.files.size(); ++r) {
    if (const auto key = key_of(side, r)) keys.push_back(*key);
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

std::size_t count_of(const std::vector<JoinKey>& keys, JoinKey key) {
  const auto [first, last] = std::equal_range(keys.begin(), keys.end(), key);
  return static_cast<std::size_t>(last - first);
}

// The registration numbers of each file of a side, in row order, for the typing differences.
std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> numbers_by_file(
    const JoinSide& side) {
  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> out;
  for (std::size_t r = 0; r < side.files.size(); ++r) {
    if (side.files[r] != NONE && side.numbers[r] != NONE) {
      out[side.files[r]].push_back(side.numbers[r]);
    }
  }
  return out;
}

// The rows of this run (the last `run_rows` of `side`) whose key `other` lacks, each as a
// note names it: "a.docx: summary \"gzp-0202\", boiler \"GZP-0202\" (likely a typing
// difference: letter case)"; with `of_files_in_other`, only those of a file that `other`
// has rows of. `typing` counts those with a likely typing difference.
std::vector<std::string> unmatched(const TextPool& pool, const JoinSide& side,
                                   const JoinSide& other, bool of_files_in_other,
                                   std::string_view own_table, std::string_view other_table,
                                   std::size_t& typing) {
  std::vector<std::string> out;
  const std::vector<JoinKey> other_keys = sorted_keys(other);
  std::optional<std::unordered_map<std::uint32_t, std::vector<std::uint32_t>>> other_numbers;
  std::unordered_set<std::uint32_t> other_files;
  if (of_files_in_other) {
    for (std::uint32_t file : other.files) {
      if (file != NONE) other_files.insert(file);
    }
  }
  const std::size_t rows = side.files.size();
  for (std::size_t r = rows - std::min(side.run_rows, rows); r < rows; ++r) {
    const auto key = key_of(side, r);
    if (key && count_of(other_keys, *key) > 0) continue;
    const std::uint32_t file_id = side.files[r];
    if (of_files_in_other && !(file_id != NONE && other_files.contains(file_id))) continue;
    // A name that is not UTF-8 is shown as the master holds it, made valid.
    const std::string shown =
        file_id != NONE ? text::make_valid_utf8(pool.text(file_id)) : std::string("(no file name)");
    if (side.numbers[r] == NONE) {
      out.push_back(shown + ": " + std::string(own_table) + " without a registration number");
      continue;
    }
    const std::string_view number = pool.text(side.numbers[r]);
    std::string item = shown + ": " + std::string(own_table) + " " + in_quotes(number);
    if (!other_numbers) other_numbers = numbers_by_file(other);
    // A row without a file name is taken as of the file named "", as rows with an empty
    // "Source File" are.
    const std::uint32_t looked_up = file_id != NONE ? file_id : pool.find("");
    const auto same_file =
        looked_up != NONE ? other_numbers->find(looked_up) : other_numbers->end();
    std::optional<std::string_view> near;
    std::optional<std::string> how;
    if (same_file != other_numbers->end()) {
      for (std::uint32_t other_number : same_file->second) {
        how = typing_difference(number, pool.text(other_number));
        if (how) {
          near = pool.text(other_number);
          break;
        }
      }
    }
    if (near) {
      ++typing;
      item += ", " + std::string(other_table) + " " + in_quotes(*near) +
              " (likely a typing difference: " + *how + ")";
    } else if (same_file == other_numbers->end()) {
      item += ", no " + std::string(other_table) + " of that file with a registration number";
    } else {
      item += ", no " + std::string(other_table) + " of that number";
    }
    out.push_back(std::move(item));
  }
  return out;
}

// The reports of the master whose boilers each match more than one summary row, in the
// order of their first boiler.
std::vector<std::string> joined_more_than_once(const TextPool& pool, const JoinSide& boilers,
                                               const JoinSide& summary) {
  const std::vector<JoinKey> matches = sorted_keys(summary);
  std::vector<std::string> reports;
  std::unordered_set<std::uint32_t> seen;
  for (std::size_t r = 0; r < boilers.files.size(); ++r) {
    const auto key = key_of(boilers, r);
    if (!key) continue;
    if (count_of(matches, *key) > 1 && seen.insert(boilers.files[r]).second) {
      reports.push_back(text::make_valid_utf8(pool.text(boilers.files[r])));
    }
  }
  return reports;
}

std::string listed(const std::vector<std::string>& items) {
  return first_few(items, [](const std::string& s) { return s; });
}

}  // namespace

std::optional<std::string> typing_difference(std::string_view a, std::string_view b) {
  if (a == b) return std::nullopt;
  // The fewest variations that make the two equal: one, then two, then all three.
  static constexpr std::array<unsigned, 7> TRIED = {CASE,
                                                    BLANKS,
                                                    PUNCTUATION,
                                                    CASE | BLANKS,
                                                    CASE | PUNCTUATION,
                                                    BLANKS | PUNCTUATION,
                                                    CASE | BLANKS | PUNCTUATION};
  for (unsigned variations : TRIED) {
    if (without(a, variations) == without(b, variations)) return named(variations);
  }
  return std::nullopt;
}

std::vector<JoinNote> join_check(const JoinedMaster& master, std::string_view replace_control) {
  std::vector<JoinNote> notes;
  std::size_t typing = 0;
  // A report without an executive summary has no row to find for its boilers: only those of
  // a report with one are said.
  const std::vector<std::string> lone_boilers =
      unmatched(master.pool, master.boilers, master.summary, true, "boiler", "summary", typing);
  if (!lone_boilers.empty()) {
    notes.push_back({std::to_string(lone_boilers.size()) +
                         " boiler(s) of this run found no row in their report's executive "
                         "summary: " +
                         listed(lone_boilers),
                     false});
  }
  const std::vector<std::string> lone_summary =
      unmatched(master.pool, master.summary, master.boilers, false, "summary", "boiler", typing);
  if (!lone_summary.empty()) {
    notes.push_back({std::to_string(lone_summary.size()) +
                         " executive summary row(s) of this run match no boiler and are not in "
                         "the sheet " +
                         in_quotes(table::JOIN_SHEET) + ": " + listed(lone_summary),
                     true});
  }
  if (typing > 0) {
    notes.push_back(
        {"a registration number typed differently in a report's boiler table and "
         "its executive summary keeps them apart: correct it in the report (or in "
         "the master's cell), then export the report again with " +
             std::string(replace_control),
         true});
  }
  const std::size_t boiler_rows = master.boilers.files.size();
  if (master.join_rows > boiler_rows) {
    const std::vector<std::string> repeated =
        joined_more_than_once(master.pool, master.boilers, master.summary);
    if (!repeated.empty()) {
      notes.push_back({"the sheet " + in_quotes(table::JOIN_SHEET) + " holds " +
                           std::to_string(master.join_rows) + " rows for " +
                           std::to_string(boiler_rows) + " boiler rows, as " +
                           std::to_string(repeated.size()) +
                           " report(s) are in the master more than once and each of their "
                           "boilers is joined with every copy of its summary row: " +
                           listed(repeated) + "; exporting them again with " +
                           std::string(replace_control) + " removes the repeats",
                       true});
    }
  }
  return notes;
}

}  // namespace quillmere::pipeline::detail
