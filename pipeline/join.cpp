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
std::vector<std::string> tokens(std::string_view name) {
  std::vector<std::string> out;
  std::string current;
  for (char c : text::to_lower(name)) {
    if (c >= 'a' && c <= 'z') {
      current += c;
    } else if (!current.empty()) {
      out.push_back(std::move(current));
      current.clear();
    }
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

// The placeholders are compared by exact case, so "NaN" is taken as a value.
bool is_blank(const SheetTable::Cell& cell) {
  if (!cell) return true;
  const std::string_view v = text::trim(*cell);
  return v.empty() || v == "nan" || v == "None";
}

// The place of the column named `name` that joining needs, or a JoinError naming the table.
std::size_t needed_column(const std::vector<std::string>& columns, std::string_view name,
                          std::string_view table_name) {
  const auto found = std::ranges::find(columns, name);
  if (found == columns.end()) {
    throw Failure(FailureKind::JoinError,
                  "the " + std::string(table_name) + " table has no \"" + std::string(name) +
                      "\" column, which joining boilers with their summary rows needs");
  }
  return static_cast<std::size_t>(found - columns.begin());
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

bool is_registration_like(std::string_view name) {
  const std::vector<std::string> t = tokens(name);
  const auto has = [&](std::string_view token) { return std::ranges::find(t, token) != t.end(); };
  return has("boiler") && (has("reg") || has("no") || has("number"));
}

std::vector<std::size_t> registration_columns(std::string_view sheet,
                                              const std::vector<std::string>& columns) {
  std::vector<std::size_t> out;
  for (std::size_t c = 0; c < columns.size(); ++c) {
    if (sheet == table::BOILERS_SHEET && columns[c] == table::BOILER_HEADING_LABEL) continue;
    if (is_registration_like(columns[c])) out.push_back(c);
  }
  return out;
}

std::optional<std::string_view> registration_number(Cells row,
                                                    const std::vector<std::size_t>& registration) {
  for (std::size_t c : registration) {
    if (c < row.size() && !is_blank(row[c])) return text::trim(*row[c]);
  }
  return std::nullopt;
}

bool is_carried(std::string_view name) {
  return name != SOURCE_FILE_COLUMN &&
         std::ranges::find(table::METADATA_LABELS, name) == std::end(table::METADATA_LABELS) &&
         !is_registration_like(name);
}

JoinLayout join_layout(const std::vector<std::string>& boilers, bool boilers_have_rows,
                       const std::vector<std::string>& summary, bool summary_has_rows) {
  JoinLayout layout;
  layout.columns = boilers;
  if (!boilers_have_rows || !summary_has_rows) return layout;
  layout.boiler_registration = registration_columns(table::BOILERS_SHEET, boilers);
  layout.summary_registration = registration_columns(table::EXECUTIVE_SUMMARY_SHEET, summary);
  if (layout.boiler_registration.empty() || layout.summary_registration.empty()) return layout;
  layout.boiler_file = needed_column(boilers, SOURCE_FILE_COLUMN, table::BOILERS_SHEET);
  layout.summary_file = needed_column(summary, SOURCE_FILE_COLUMN, table::EXECUTIVE_SUMMARY_SHEET);
  layout.joins = true;
  std::unordered_set<std::string> taken(boilers.begin(), boilers.end());
  for (std::size_t c = 0; c < summary.size(); ++c) {
    if (!is_carried(summary[c])) continue;
    layout.carried.push_back(c);
    std::string name = distinct_name(summary[c], taken);
    taken.insert(name);
    layout.columns.push_back(std::move(name));
  }
  return layout;
}

std::vector<std::string> find_boiler_reg_columns(const std::vector<std::string>& columns,
                                                 const std::vector<std::string>& exclude) {
  std::vector<std::string> out;
  for (const std::string& name : columns) {
    if (std::ranges::find(exclude, name) != exclude.end()) continue;
    if (is_registration_like(name)) out.push_back(name);
  }
  return out;
}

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
    const auto number = registration_number(row, reg_columns);
    numbers.push_back(number ? std::optional<std::string>(std::string(*number)) : std::nullopt);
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
  const detail::JoinLayout layout = detail::join_layout(boilers.columns, !boilers.rows.empty(),
                                                        summary.columns, !summary.rows.empty());
  if (!layout.joins) return boilers;
  const auto key_of = [](const std::vector<SheetTable::Cell>& row, std::size_t file,
                         const std::vector<std::size_t>& registration) {
    const auto number = detail::registration_number(row, registration);
    // A row without a file name could only match rows of unknown origin: it gets no key.
    return number && row[file]
               ? std::optional<std::string>(*row[file] + "||" + std::string(*number))
               : std::nullopt;
  };
  std::unordered_map<std::string, std::vector<std::size_t>> summary_by_key;
  for (std::size_t r = 0; r < summary.rows.size(); ++r) {
    if (auto key = key_of(summary.rows[r], layout.summary_file, layout.summary_registration)) {
      summary_by_key[std::move(*key)].push_back(r);
    }
  }
  SheetTable out;
  out.columns = layout.columns;
  for (const auto& boiler : boilers.rows) {
    const auto emit = [&](const std::vector<SheetTable::Cell>* summary_row) {
      std::vector<SheetTable::Cell> row = boiler;
      row.reserve(out.columns.size());
      for (std::size_t c : layout.carried) {
        row.push_back(summary_row ? (*summary_row)[c] : std::nullopt);
      }
      out.rows.push_back(std::move(row));
    };
    const auto key = key_of(boiler, layout.boiler_file, layout.boiler_registration);
    const auto match = key ? summary_by_key.find(*key) : summary_by_key.end();
    if (match == summary_by_key.end()) {
      emit(nullptr);
      continue;
    }
    for (std::size_t s : match->second) emit(&summary.rows[s]);
  }
  return out;
}

}  // namespace quillmere::pipeline
