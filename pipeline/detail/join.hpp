// The parts of the join of boilers with their summary rows: the registration-like columns,
// the registration number of each row, and the join key.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "table/records.hpp"

namespace quillmere::pipeline::detail {

using Cell = table::SheetTable::Cell;
/// One row as a reader hands it: it may be narrower than the sheet's columns (the cells past
/// its end are missing) or wider than those named so far.
using Cells = std::span<const Cell>;

/// Whether a column name is registration-like: lower-cased and cut into tokens at every
/// character outside a-z, it has the token "boiler" and one of "reg", "no" and "number"
/// ("Boiler Reg. no.", "Boiler Registration Number").
bool is_registration_like(std::string_view name);

/// The registration-like columns of the sheet `sheet` as the join and its check take them,
/// in order: Boilers leaves out its boiler heading ("Boiler #"), the Executive Summary none.
std::vector<std::size_t> registration_columns(std::string_view sheet,
                                              const std::vector<std::string>& columns);

/// A row's registration number: the first non-blank cell of `registration`, trimmed;
/// nothing without one (blank: missing, empty, "nan" or "None"; past the row's end: missing).
std::optional<std::string_view> registration_number(Cells row,
                                                    const std::vector<std::size_t>& registration);

/// The registration-like names among `columns`, in order; names in `exclude` never.
std::vector<std::string> find_boiler_reg_columns(const std::vector<std::string>& columns,
                                                 const std::vector<std::string>& exclude = {});

/// A registration number per row: the first non-blank value across the registration-like
/// columns, in column order, trimmed (blank: missing, empty, "nan" or "None"). Nothing at
/// all when the table has no registration-like column.
std::optional<std::vector<std::optional<std::string>>> coalesced_boiler_reg(
    const table::SheetTable& table, const std::vector<std::string>& exclude = {});

/// Per row, "{Source File}||{registration number}", or nothing when the row has no number
/// (or no file name).
std::vector<std::optional<std::string>> make_join_key(
    const std::vector<table::SheetTable::Cell>& source_file,
    const std::vector<std::optional<std::string>>& value);

/// Whether the join carries the summary column `name`: all but "Source File", the metadata
/// and the registration-like columns.
bool is_carried(std::string_view name);

/// How the join sheet is made of a Boilers and an Executive Summary sheet of these columns.
struct JoinLayout {
  bool joins = false;                ///< false: the join sheet is the Boilers sheet as it stands
  std::vector<std::string> columns;  ///< the boilers', then the carried ones as the join names them
  std::vector<std::size_t> carried;  ///< the summary's columns carried, in order
  std::vector<std::size_t> boiler_registration;
  std::vector<std::size_t> summary_registration;
  std::size_t boiler_file = 0;
  std::size_t summary_file = 0;
};

/// The layout of the join of boilers with their summary rows; it joins only when both
/// sheets have rows and registration-like columns. Fails with JoinError, naming the table,
/// when it joins and a sheet lacks "Source File".
JoinLayout join_layout(const std::vector<std::string>& boilers, bool boilers_have_rows,
                       const std::vector<std::string>& summary, bool summary_has_rows);

}  // namespace quillmere::pipeline::detail
