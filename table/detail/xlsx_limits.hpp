// Bounds on what one untrusted workbook may make the reader do, and the reader that takes
// them (the tests pass small ones). A workbook past any of them fails with
// WorkbookReadError, in bounded time and memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "host/platform.hpp"
#include "table/xlsx.hpp"

namespace quillmere::table::detail {

/// Largest workbook file opened (on its file, by ranges; from bytes, held in memory): a
/// master of a million rows compresses to a few hundred MB.
inline constexpr std::uint64_t MAX_PACKAGE_BYTES = std::uint64_t{2} << 30;

/// Largest inflated size of one part: a sheet of a million rows of a few dozen columns is a
/// few GB of XML, and parts are streamed, never held whole.
inline constexpr std::uint64_t MAX_PART_BYTES = std::uint64_t{8} << 30;

/// Largest inflated size of all parts read together: bounds the time a workbook can take.
inline constexpr std::uint64_t MAX_WORKBOOK_BYTES = std::uint64_t{16} << 30;

/// Highest inflated-to-compressed ratio once a part passes RATIO_FLOOR_BYTES: the parts of
/// real workbooks stay below 30:1 (sheet XML repeats, but its cell references change), a
/// zip bomb reaches deflate's top of about 1030:1. All that one read inflates (parts read
/// for several sheets counted each time) keeps to the same ratio of the file's size.
inline constexpr std::uint64_t MAX_COMPRESSION_RATIO = 200;

/// Parts smaller than this, and reads that inflate less in all, may have any ratio: they
/// cost little time to parse.
inline constexpr std::uint64_t RATIO_FLOOR_BYTES = std::uint64_t{64} << 20;

/// Most shared strings: a million-row master re-saved by a spreadsheet application holds a
/// few unique texts per row.
inline constexpr std::uint64_t MAX_SHARED_STRINGS = std::uint64_t{1} << 25;

/// Most cells (missing ones included) kept over all sheets: four sheets near a million rows
/// of 32 columns, about 5 GB at some 40 bytes a cell.
inline constexpr std::uint64_t MAX_CELLS = std::uint64_t{1} << 27;

/// Most bytes of text kept (cell texts and shared strings): a full master holds 1 to 2 GB.
inline constexpr std::uint64_t MAX_TEXT_BYTES = std::uint64_t{4} << 30;

/// Most number formats and cell formats in the styles part: spreadsheet applications
/// allow some 64,000.
inline constexpr std::uint64_t MAX_CELL_FORMATS = std::uint64_t{1} << 20;

/// Deepest nesting of elements in a part: spreadsheet applications nest some eight deep (a
/// rich text run of a cell: worksheet, sheetData, row, c, is, r, rPr, b), extensions a few
/// more. The reader walks nodes without recursing, but the XML parser keeps every open
/// element: a part nested 3,000,000 deep took 117 MB.
inline constexpr std::size_t MAX_XML_DEPTH = 256;

/// The limits one read works within.
struct ReadLimits {
  std::uint64_t package_bytes = MAX_PACKAGE_BYTES;
  std::uint64_t part_bytes = MAX_PART_BYTES;
  std::uint64_t workbook_bytes = MAX_WORKBOOK_BYTES;
  std::uint64_t compression_ratio = MAX_COMPRESSION_RATIO;
  std::uint64_t ratio_floor_bytes = RATIO_FLOOR_BYTES;
  std::uint64_t shared_strings = MAX_SHARED_STRINGS;
  std::uint64_t cells = MAX_CELLS;
  std::uint64_t text_bytes = MAX_TEXT_BYTES;
  std::uint64_t cell_formats = MAX_CELL_FORMATS;
  std::size_t xml_depth = MAX_XML_DEPTH;
  /// Sheets read at once, each on a thread of its own.
  std::size_t sheet_threads = platform::usable_cores();
};

/// `read_workbook(path, wanted, in_place, progress)` within `limits`; no `wanted` reads
/// every sheet, no `in_place` reads every sheet as a table.
std::vector<WorkbookSheet> read_workbook(const std::filesystem::path& path,
                                         const ReadLimits& limits,
                                         const SheetFilter& wanted = nullptr,
                                         const Progress& progress = {},
                                         const SheetFilter& in_place = nullptr);

/// `read_sheet_rows(path, sheet, visitor)` within `limits`.
bool read_sheet_rows(const std::filesystem::path& path, std::string_view sheet,
                     const SheetRowVisitor& visitor, const ReadLimits& limits);

/// The same for a workbook's bytes in memory; `shown_name` names it in failure messages.
std::vector<WorkbookSheet> read_workbook_bytes(std::string bytes, std::string_view shown_name,
                                               const ReadLimits& limits,
                                               const SheetFilter& wanted = nullptr,
                                               const SheetFilter& in_place = nullptr);

}  // namespace quillmere::table::detail
