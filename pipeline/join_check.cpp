#include "pipeline/detail/join_check.hpp"

#include <array>
#include <unordered_map>
#include <unordered_set>

#include "pipeline/detail/join.hpp"
#include "pipeline/detail/notes.hpp"
#include "table/output_schema.hpp"
#include "text/text.hpp"

namespace quillmere::pipeline::detail {

namespace {

using table::SheetTable;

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

// One table's side of the join: each row's file and registration number, and its key.
struct Side {
  std::vector<SheetTable::Cell> files;
  std::vector<std::optional<std::string>> numbers;
  std::vector<std::optional<std::string>> keys;
};

Side side_of(const SheetTable& table, const std::vector<std::string>& exclude) {
  Side side;
  const auto file = table::column_index(table, table::SOURCE_FILE_COLUMN);
  for (const auto& row : table.rows) side.files.push_back(file ? row[*file] : std::nullopt);
  side.numbers = coalesced_boiler_reg(table, exclude)
                     .value_or(std::vector<std::optional<std::string>>(table.rows.size()));
  side.keys = make_join_key(side.files, side.numbers);
  return side;
}

// The registration numbers of each file of a side, for the typing differences.
std::unordered_map<std::string, std::vector<std::string>> numbers_by_file(const Side& side) {
  std::unordered_map<std::string, std::vector<std::string>> out;
  for (std::size_t r = 0; r < side.files.size(); ++r) {
    if (side.files[r] && side.numbers[r]) out[*side.files[r]].push_back(*side.numbers[r]);
  }
  return out;
}

// The rows of this run (the last `run_rows` of `side`) whose key `other` lacks, each as a
// note names it: "a.docx: summary \"gzp-0202\", boiler \"GZP-0202\" (likely a typing
// difference: letter case)"; with `of_files_in_other`, only those of a file that `other`
// has rows of. `typing` counts those with a likely typing difference.
std::vector<std::string> unmatched(const Side& side, std::size_t run_rows,
                                   const std::unordered_set<std::string>& other_keys,
                                   const Side& other, bool of_files_in_other,
                                   std::string_view own_table, std::string_view other_table,
                                   std::size_t& typing) {
  std::vector<std::string> out;
  std::optional<std::unordered_map<std::string, std::vector<std::string>>> other_numbers;
  std::unordered_set<std::string> other_files;
  for (const auto& file : other.files) {
    if (of_files_in_other && file) other_files.insert(*file);
  }
  const std::size_t first = side.keys.size() - std::min(run_rows, side.keys.size());
  for (std::size_t r = first; r < side.keys.size(); ++r) {
    if (side.keys[r] && other_keys.contains(*side.keys[r])) continue;
    if (of_files_in_other && !(side.files[r] && other_files.contains(*side.files[r]))) continue;
    const std::string file = side.files[r] ? *side.files[r] : std::string();
    // A name that is not UTF-8 is shown as the master holds it, made valid.
    const std::string shown =
        side.files[r] ? text::make_valid_utf8(file) : std::string("(no file name)");
    if (!side.numbers[r]) {
      out.push_back(shown + ": " + std::string(own_table) + " without a registration number");
      continue;
    }
    std::string item = shown + ": " + std::string(own_table) + " " + in_quotes(*side.numbers[r]);
    if (!other_numbers) other_numbers = numbers_by_file(other);
    const auto same_file = other_numbers->find(file);
    std::optional<std::string> near;
    std::optional<std::string> how;
    if (same_file != other_numbers->end()) {
      for (const std::string& number : same_file->second) {
        how = typing_difference(*side.numbers[r], number);
        if (how) {
          near = number;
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
std::vector<std::string> joined_more_than_once(const Side& boilers, const Side& summary) {
  std::unordered_map<std::string, std::size_t> matches;
  for (const auto& key : summary.keys) {
    if (key) ++matches[*key];
  }
  std::vector<std::string> reports;
  std::unordered_set<std::string> seen;
  for (std::size_t r = 0; r < boilers.keys.size(); ++r) {
    const auto& key = boilers.keys[r];
    if (!key || !boilers.files[r]) continue;
    const auto found = matches.find(*key);
    if (found != matches.end() && found->second > 1 && seen.insert(*boilers.files[r]).second) {
      reports.push_back(text::make_valid_utf8(*boilers.files[r]));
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
  const Side boilers = side_of(master.boilers, {std::string(table::BOILER_HEADING_LABEL)});
  const Side summary = side_of(master.summary, {});
  const auto keys_of = [](const Side& side) {
    std::unordered_set<std::string> keys;
    for (const auto& key : side.keys) {
      if (key) keys.insert(*key);
    }
    return keys;
  };
  std::vector<JoinNote> notes;
  std::size_t typing = 0;
  // A report without an executive summary has no row to find for its boilers: only those of
  // a report with one are said.
  const std::vector<std::string> lone_boilers = unmatched(
      boilers, master.run_boilers, keys_of(summary), summary, true, "boiler", "summary", typing);
  if (!lone_boilers.empty()) {
    notes.push_back({std::to_string(lone_boilers.size()) +
                         " boiler(s) of this run found no row in their report's executive "
                         "summary: " +
                         listed(lone_boilers),
                     false});
  }
  const std::vector<std::string> lone_summary = unmatched(
      summary, master.run_summary, keys_of(boilers), boilers, false, "summary", "boiler", typing);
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
  if (master.join_rows > master.boilers.rows.size()) {
    const std::vector<std::string> repeated = joined_more_than_once(boilers, summary);
    if (!repeated.empty()) {
      notes.push_back({"the sheet " + in_quotes(table::JOIN_SHEET) + " holds " +
                           std::to_string(master.join_rows) + " rows for " +
                           std::to_string(master.boilers.rows.size()) + " boiler rows, as " +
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
