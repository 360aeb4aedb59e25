// The join of boilers with their executive summary rows, by report and registration number.
//
//     SheetTable joined = build_combined_sheet(boilers, summary);
#pragma once

#include "table/records.hpp"

namespace quillmere::pipeline {

/// Each boiler row followed by the cells of every summary row with the same join key, the
/// report's "Source File" and its registration number (one result row per match; missing
/// cells without one), in the summary's columns other than the metadata and registration
/// columns; a summary column named as a boiler column is carried as "Remarks (Executive
/// Summary)". The boiler table unchanged when either table has no rows or no
/// registration-like column. Fails with JoinError when a table lacks "Source File".
table::SheetTable build_combined_sheet(const table::SheetTable& boilers,
                                       const table::SheetTable& summary);

}  // namespace quillmere::pipeline
