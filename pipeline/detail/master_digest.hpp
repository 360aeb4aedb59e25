// What a full pass over a master's rows learns that an export needs before it writes a row,
// kept in the master itself, so that an export that appends to it need not read its rows:
// the master's 500,000 Boilers rows take over a second to inflate alone, where the digest
// of them, its about 100,000 report names, is 2 to 3 MB.
//
// The master carries it as its workbook's data item (table::DataItem: a custom XML part,
// out of the user's view), in XML of this namespace:
//
//     <masterDigest xmlns="urn:quillmere:master-digest" version="1">
//       <sheet name="Boilers" rows="1200" text="384000"><column>Source File</column>...</sheet>
//       ... Operators, Executive Summary, Errors, then the join sheet ...
//       <report>a.docx</report>...
//     </masterDigest>
//
// Every figure is of the rows as a reader of the master gets them back (table::cell_read_back:
// a row without a text is not read, an empty text reads as missing), which is what a full
// pass counts. Texts are stored as the sheet writer stores a cell's (table::stored_text_xml).
// The digest is trusted only in a master whose record this system wrote matches (the record
// covers the part's CRC): a master another program saved carries none that is read.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "table/records.hpp"
#include "table/xlsx.hpp"

namespace quillmere::pipeline::detail {

/// The namespace of the digest's XML, and the version of its form this system writes and
/// reads (a digest of another version is not read).
inline constexpr std::string_view MASTER_DIGEST_NAMESPACE = "urn:quillmere:master-digest";
inline constexpr unsigned MASTER_DIGEST_VERSION = 1;
/// A digest read is at most this large: 30 bytes a report name, 1,048,575 of them.
inline constexpr std::uint64_t MAX_MASTER_DIGEST_BYTES = 64ull << 20;

/// One sheet of the master as a reader gets it back.
struct SheetDigest {
  std::vector<std::string> columns;  ///< as its header names them, in order
  std::uint64_t rows = 0;            ///< rows with a text, the header's aside
  std::uint64_t text = 0;            ///< table::SheetMeasure::text_bytes_of its rows

  bool operator==(const SheetDigest&) const = default;
};

struct MasterDigest {
  /// Boilers, Operators, Executive Summary and Errors, by name; the join sheet apart.
  std::map<std::string, SheetDigest, std::less<>> sheets;
  SheetDigest join;
  /// Every distinct "Source File" of the Boilers, Operators and Executive Summary rows.
  std::set<std::string, std::less<>> reports;

  /// The digest of `sheet`, an empty one for a sheet it lacks.
  const SheetDigest& sheet(std::string_view name) const;

  bool operator==(const MasterDigest&) const = default;
};

/// `digest` in the XML above, its reports and `more_reports` each once, in order.
std::string master_digest_xml(const MasterDigest& digest,
                              std::span<const std::string_view> more_reports = {});

/// The digest `xml` holds, or nothing with `why` ("it is of version 2, which this version
/// does not read"; "it is no digest of a master") when it is not one that master_digest_xml
/// writes in this version.
std::optional<MasterDigest> read_master_digest(std::string_view xml, std::string& why);

/// Counts the rows handed to the writer for one sheet into its digest, as they will read
/// back. One per sheet: sheets are written on threads of their own.
class SheetDigester {
 public:
  explicit SheetDigester(SheetDigest& digest) : digest_(&digest) {}
  void add(std::span<const table::SheetTable::Cell> row);

 private:
  SheetDigest* digest_;
};

}  // namespace quillmere::pipeline::detail
