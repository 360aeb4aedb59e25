// The parts of the join of boilers with their summary rows: the registration-like columns,
// the registration number of each row, and the join key.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "table/records.hpp"

namespace quillmere::pipeline::detail {

/// The registration-like names among `columns`, in order: lower-cased and cut into tokens at
/// every character outside a-z, a name has the token "boiler" and one of "reg", "no" and
/// "number" ("Boiler Reg. no.", "Boiler Registration Number"); names in `exclude` never.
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

}  // namespace quillmere::pipeline::detail
