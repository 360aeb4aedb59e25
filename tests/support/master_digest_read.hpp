// The digest of a master worked out from its cells alone, as a reader gets them back, and
// the digest the master carries: what a test compares.
#pragma once

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>

#include "ooxml/kept_package.hpp"
#include "pipeline/detail/master_digest.hpp"
#include "pipeline/detail/master_index.hpp"
#include "table/output_schema.hpp"
#include "table/xlsx.hpp"

namespace quillmere::test {

inline pipeline::detail::MasterDigest digest_as_read(const std::filesystem::path& master) {
  pipeline::detail::MasterDigest digest;
  for (const table::WorkbookSheet& sheet : table::read_workbook(master)) {
    pipeline::detail::SheetDigest d;
    d.columns = sheet.table.columns;
    d.rows = sheet.table.rows.size();
    for (const auto& row : sheet.table.rows) d.text += table::SheetMeasure::text_bytes_of(row);
    if (sheet.name == table::JOIN_SHEET) {
      digest.join = {{}, d.rows, d.text};
      continue;
    }
    if (std::ranges::find(pipeline::detail::ACCUMULATED_SHEETS, sheet.name) ==
        std::end(pipeline::detail::ACCUMULATED_SHEETS)) {
      continue;  // the user's own
    }
    if (sheet.name != table::ERRORS_SHEET) {
      if (const auto c = table::column_index(sheet.table, table::SOURCE_FILE_COLUMN)) {
        for (const auto& row : sheet.table.rows) {
          if (row[*c]) digest.reports.insert(*row[*c]);
        }
      }
    }
    digest.sheets[sheet.name] = std::move(d);
  }
  return digest;
}

// The digest `master` carries where its record matches; nothing, with `why`, else.
inline std::optional<pipeline::detail::MasterDigest> digest_carried(
    const std::filesystem::path& master, std::string& why) {
  const ooxml::Appendability found = ooxml::appendable(master, {});
  if (!found) {
    why = found.why;
    return std::nullopt;
  }
  const auto xml = table::read_data_item(master, found.package, 1u << 30, why);
  if (!xml) return std::nullopt;
  return pipeline::detail::read_master_digest(*xml, why);
}

}  // namespace quillmere::test
