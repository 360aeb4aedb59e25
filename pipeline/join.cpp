/*
 * Joins boiler rows to the summary rows with the same source file and registration number, and
 * keeps boiler rows that match nothing, as a left join does. build_combined_sheet finds the
 * registration columns on both sides by the words in their names, reduces them to one number per
 * row, makes keys of file and number, and looks the boiler keys up in an index of the summary's.
 * The vectors of numbers and keys run parallel to their table's rows, so a position means the same
 * row in each.
 */
#include "pipeline/join.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "pipeline/detail/join.hpp"
#include "table/output_schema.hpp"
#include "text/failure.hpp"
#include "text/text.hpp"

namespace quillmere::pipeline {

namespace {

using table::SheetTable;
using table::SOURCE_FILE_COLUMN;

// The suffix that tells a carried summary column apart from a boiler column of the same
// name: "Remarks" and "Remarks (Executive Summary)".
constexpr std::string_view SUMMARY_COLUMN_SUFFIX = " (Executive Summary)";

// The tokens of a lower-cased name: runs of the letters a to z.
std::vector<std::string> tokens(const std::string& name) {
  std::vector<std::string> out;
  std::string current;
  for (char c : text::to_lower(name)) {
    if (c >= 'a' && c <= 'z') {
      current += c;
    } else if (!current.empty()) {
      out.push_back(std::move(current));
      // A moved-from string holds an unspecified value, so it is emptied before the next token.
      current.clear();
    }
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

// Matches whole tokens in any order: "Boiler Reg. No." gives boiler, reg and no, and counts;
// "Boiler Notes" does not, as "notes" is not "no", nor does "BoilerNo", which is one token.
bool is_registration_like(const std::string& name) {
  const std::vector<std::string> t = tokens(name);
  const auto has = [&](std::string_view token) { return std::ranges::find(t, token) != t.end(); };
  return has("boiler") && (has("reg") || has("no") || has("number"));
}

// The placeholders are compared by exact case, so "NaN" is taken as a value.
bool is_blank(const SheetTable::Cell& cell) {
  if (!cell) return true;
  const std::string_view v = text::trim(*cell);
  return v.empty() || v == "nan" || v == "None";
}

std::vector<SheetTable::Cell> column_cells(const SheetTable& t, std::string_view name,
                                           std::string_view table_name) {
  const auto index = column_index(t, name);
  if (!index) {
    throw Failure(FailureKind::JoinError,
                  "the " + std::string(table_name) + " table has no \"" + std::string(name) +
                      "\" column, which joining boilers with their summary rows needs");
  }
  std::vector<SheetTable::Cell> cells;
  cells.reserve(t.rows.size());
  for (const auto& row : t.rows) cells.push_back(row[*index]);
  return cells;
}

// `name`, or "name (Executive Summary)", "name (Executive Summary) 2", ... : the first that
// `taken` does not hold yet.
std::string distinct_name(const std::string& name, const std::unordered_set<std::string>& taken) {
  if (!taken.contains(name)) return name;
  const std::string base = name + std::string(SUMMARY_COLUMN_SUFFIX);
  std::string candidate = base;
  // With "Remarks" and "Remarks (Executive Summary)" both taken, the result is "Remarks (Executive
  // Summary) 2".
  for (int n = 2; taken.contains(candidate); ++n) candidate = base + " " + std::to_string(n);
  return candidate;
}

}  // namespace

namespace detail {

std::vector<std::string> find_boiler_reg_columns(const std::vector<std::string>& columns,
                                                 const std::vector<std::string>& exclude) {
  std::vector<std::string> out;
  for (const std::string& name : columns) {
    if (std::ranges::find(exclude, name) != exclude.end()) continue;
    if (is_registration_like(name)) out.push_back(name);
  }
  return out;
}

// An empty result means that the table has no registration column; an empty entry means that one
// row has no number. The leftmost cell that is not blank gives the number: "nan" then " 123 "
// gives "123".
std::optional<std::vector<std::optional<std::string>>> coalesced_boiler_reg(
    const SheetTable& table, const std::vector<std::string>& exclude) {
  std::vector<std::size_t> reg_columns;
  for (std::size_t c = 0; c < table.columns.size(); ++c) {
    const std::string& name = table.columns[c];
    if (std::ranges::find(exclude, name) == exclude.end() && is_registration_like(name)) {
      reg_columns.push_back(c);
    }
  }
  if (reg_columns.empty()) return std::nullopt;
  std::vector<std::optional<std::string>> numbers;
  numbers.reserve(table.rows.size());
  for (const auto& row : table.rows) {
    std::optional<std::string> number;
    for (std::size_t c : reg_columns) {
      if (!is_blank(row[c])) {
        number = std::string(text::trim(*row[c]));
        break;
      }
    }
    numbers.push_back(std::move(number));
  }
  return numbers;
}

// File "a.pdf" and number "12" give "a.pdf||12", so the same number in two different reports does
// not match.
std::vector<std::optional<std::string>> make_join_key(
    const std::vector<SheetTable::Cell>& source_file,
    const std::vector<std::optional<std::string>>& value) {
  std::vector<std::optional<std::string>> keys(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    // A row without a file name could only match rows of unknown origin: it gets no key.
    if (value[i] && i < source_file.size() && source_file[i]) {
      keys[i] = *source_file[i] + "||" + *value[i];
    }
  }
  return keys;
}

}  // namespace detail

SheetTable build_combined_sheet(const SheetTable& boilers, const SheetTable& summary) {
  // With either side empty the boilers go back unchanged, without any summary columns, and the
  // source file column is not asked for.
  if (boilers.rows.empty() || summary.rows.empty()) return boilers;
  const auto boiler_numbers =
      detail::coalesced_boiler_reg(boilers, {std::string(table::BOILER_HEADING_LABEL)});
  const auto summary_numbers = detail::coalesced_boiler_reg(summary);
  if (!boiler_numbers || !summary_numbers) return boilers;

  // A table without the source file column throws here, after both sides are known to have
  // registration columns; the export catches that JoinError to name the mapping line behind it.
  const auto boiler_keys = detail::make_join_key(
      column_cells(boilers, SOURCE_FILE_COLUMN, table::BOILERS_SHEET), *boiler_numbers);
  const auto summary_keys = detail::make_join_key(
      column_cells(summary, SOURCE_FILE_COLUMN, table::EXECUTIVE_SUMMARY_SHEET), *summary_numbers);

  // The summary columns to carry: all but its metadata and its registration columns.
  const std::vector<std::string> summary_reg = detail::find_boiler_reg_columns(summary.columns);
  // Positions in the summary's columns, used for names and cells alike, so headers and values stay
  // in step.
  std::vector<std::size_t> carried;
  for (std::size_t c = 0; c < summary.columns.size(); ++c) {
    const std::string& name = summary.columns[c];
    if (name == SOURCE_FILE_COLUMN) continue;
    if (std::ranges::find(table::METADATA_LABELS, name) != std::end(table::METADATA_LABELS)) {
      continue;
    }
    if (std::ranges::find(summary_reg, name) != summary_reg.end()) continue;
    carried.push_back(c);
  }

  SheetTable out;
  out.columns = boilers.columns;
  std::unordered_set<std::string> taken(out.columns.begin(), out.columns.end());
  for (std::size_t c : carried) {
    std::string name = distinct_name(summary.columns[c], taken);
    // Each chosen name counts as taken too, so two summary columns that share a name also end up
    // distinct.
    taken.insert(name);
    out.columns.push_back(std::move(name));
  }

  // Each list keeps the summary's row order; rows without a key are left out and so match nothing.
  std::unordered_map<std::string, std::vector<std::size_t>> summary_by_key;
  for (std::size_t r = 0; r < summary.rows.size(); ++r) {
    if (summary_keys[r]) summary_by_key[*summary_keys[r]].push_back(r);
  }
  for (std::size_t r = 0; r < boilers.rows.size(); ++r) {
    const auto emit = [&](const std::vector<SheetTable::Cell>* summary_row) {
      std::vector<SheetTable::Cell> row = boilers.rows[r];
      row.reserve(out.columns.size());
      for (std::size_t c : carried) row.push_back(summary_row ? (*summary_row)[c] : std::nullopt);
      out.rows.push_back(std::move(row));
    };
    // A boiler row without a key is treated as one with no match: it stays, with its carried cells
    // empty.
    const auto match = boiler_keys[r] ? summary_by_key.find(*boiler_keys[r]) : summary_by_key.end();
    if (match == summary_by_key.end()) {
      emit(nullptr);
      continue;
    }
    // One row per match, so duplicates multiply: two boiler rows and two summary rows under one
    // key give four.
    for (std::size_t s : match->second) emit(&summary.rows[s]);
  }
  return out;
}

}  // namespace quillmere::pipeline
