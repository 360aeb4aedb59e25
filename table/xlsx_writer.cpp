#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>

#include "host/files.hpp"
#include "host/in_order.hpp"
#include "ooxml/libxml_reading.hpp"
#include "ooxml/zip_writer.hpp"
#include "table/detail/cell_text.hpp"
#include "table/detail/xlsx_parts.hpp"
#include "table/detail/xlsx_write.hpp"
#include "table/xlsx.hpp"
#include "text/failure.hpp"
#include "text/text.hpp"

namespace quillmere::table {

namespace {

namespace fs = std::filesystem;

// Past this much text the package needs ZIP64 to stay readable.
constexpr std::size_t ZIP64_THRESHOLD_BYTES = std::size_t{1} << 30;

[[noreturn]] void fail(const std::string& message) {
  throw Failure(FailureKind::WorkbookWriteError, message);
}

using detail::sheet_cell;

}  // namespace

std::string detail::sheet_cell(const std::string& sheet, std::size_t row, std::size_t column) {
  return "sheet '" + sheet + "', cell " + cell_reference(row, column);
}

void detail::check_cell_fits(const std::string& sheet, std::size_t row, std::size_t column,
                             const std::string& value) {
  if (const std::size_t length = detail::characters_past_cell_limit(value)) {
    fail(detail::too_long_for_a_cell(sheet_cell(sheet, row, column), "would hold", length));
  }
}

void detail::check_row_fits(const std::string& sheet, std::size_t row,
                            const std::vector<SheetTable::Cell>& cells) {
  for (std::size_t c = 0; c < cells.size(); ++c) {
    if (cells[c]) check_cell_fits(sheet, row, c, *cells[c]);
  }
}

// Rows a sheet must hold once written: the header and every row with a cell written;
// cells: the header's and every cell with a text, but one that a NUL cuts to nothing.
void detail::count_written(const std::vector<SheetTable::Cell>& row, SheetCount& count) {
  const auto n = static_cast<std::size_t>(std::ranges::count_if(row, detail::writes_cell));
  count.cells += n;
  if (n > 0) ++count.rows;
}

namespace {

using detail::SheetCount;

// Checks one sheet against the limits and measures what writing it needs, in one walk over
// a table's cells: a master of 100,000 Boilers rows holds some 3 million.
CheckedWorkbook::Sheet check_sheet(const NamedSheet& sheet) {
  const std::vector<std::string>& columns = sheet.columns();
  if (columns.size() > SHEET_MAX_COLUMNS) {
    fail("sheet '" + sheet.name + "' would have " + std::to_string(columns.size()) +
         " columns; a sheet holds at most " + std::to_string(SHEET_MAX_COLUMNS) + " (A to " +
         column_letters(SHEET_MAX_COLUMNS - 1) + ")");
  }
  if (sheet.row_count() + 1 > SHEET_MAX_ROWS) {
    fail("sheet '" + sheet.name + "' would have " + std::to_string(sheet.row_count() + 1) +
         " rows with its header; a sheet holds at most " + std::to_string(SHEET_MAX_ROWS));
  }
  for (std::size_t c = 0; c < columns.size(); ++c) {
    detail::check_cell_fits(sheet.name, 0, c, columns[c]);
  }
  CheckedWorkbook::Sheet out{.sheet = sheet};
  // A streamed sheet's cells are checked as they are written, and counted as handed.
  if (sheet.streamed) {
    out.text_bytes = sheet.streamed->measure.text_bytes();
    return out;
  }
  const SheetTable& t = *sheet.table;
  // A table without columns is written as an empty sheet.
  SheetCount count = t.columns.empty() ? SheetCount{} : SheetCount{1, t.columns.size()};
  for (std::size_t r = 0; r < t.rows.size(); ++r) {
    const std::vector<SheetTable::Cell>& row = t.rows[r];
    detail::check_row_fits(sheet.name, r + 1, row);
    out.text_bytes += SheetMeasure::text_bytes_of(row);
    if (!t.columns.empty()) detail::count_written(row, count);
  }
  out.rows_written = count.rows;
  out.cells_written = count.cells;
  return out;
}

// The text of every checked sheet, by which the writer chooses ZIP64.
std::uint64_t total_text_bytes(const CheckedWorkbook& checked) {
  std::uint64_t total = 0;
  for (const CheckedWorkbook::Sheet& s : checked.sheets()) total += s.text_bytes;
  return total;
}

}  // namespace

CheckedWorkbook check_workbook_limits(const std::vector<NamedSheet>& sheets) {
  std::vector<CheckedWorkbook::Sheet> checked;
  checked.reserve(sheets.size());
  for (const NamedSheet& sheet : sheets) checked.push_back(check_sheet(sheet));
  return CheckedWorkbook(std::move(checked));
}

// The writer escapes '<' and '>' in every text and attribute value, so in its sheets each
// '<' opens a tag that a '>' closes, and a tag's name follows its '<' at once. `bytes` is
// the next piece of the part (empty at its end); `carry` keeps the piece's last bytes, where
// a tag may start that the next piece completes.
void detail::scan_sheet_bytes(std::string_view bytes, std::string& carry, SheetScan& scan) {
  scan.opening += static_cast<std::size_t>(std::ranges::count(bytes, '<'));
  scan.closing += static_cast<std::size_t>(std::ranges::count(bytes, '>'));
  scan.tail.append(bytes);
  constexpr std::size_t TAIL = 64;
  if (scan.tail.size() > TAIL) scan.tail.erase(0, scan.tail.size() - TAIL);

  constexpr std::size_t KEEP = 4;  // one less than the longest pattern, "<row "
  const bool last = bytes.empty();
  if (!last && bytes.size() < KEEP) {
    carry.append(bytes);
    return;
  }
  // Counts the tags of `text` that start before `limit`.
  const auto count_tags = [&](std::string_view text, std::size_t limit) {
    for (std::size_t at = text.find('<'); at < limit; at = text.find('<', at + 1)) {
      const std::string_view rest = text.substr(at);
      if (rest.starts_with("<c ")) ++scan.cells;
      if (rest.starts_with("<row ")) ++scan.rows;
    }
  };
  if (!carry.empty()) {
    const std::string joined = carry + std::string(bytes.substr(0, KEEP));
    count_tags(joined, carry.size());
  }
  const std::size_t limit = last ? 0 : bytes.size() - KEEP;
  count_tags(bytes, limit);
  carry.assign(bytes.substr(limit));
}

namespace {

using detail::SheetScan;

// A part's nodes, which the check of a part does not need.
class Ignored final : public ooxml::ScanSink {
 public:
  void start(const ooxml::ScannedName&, const std::vector<ooxml::ScannedAttribute>&) override {}
  void end(const ooxml::ScannedName&) override {}
  void text(std::string_view) override {}
};

// Inflates one part of the package; a sheet part is scanned for its rows and cells
// (`sheet` filled), any other part parsed by one SAX pass. False when the part does not
// inflate, its CRC is wrong, or (not a sheet) it does not parse.
bool check_part(zip_t* za, zip_uint64_t index, SheetScan* sheet) {
  zip_file_t* file = zip_fopen_index(za, index, 0);
  if (file == nullptr) return false;
  Ignored ignored;
  std::unique_ptr<ooxml::LibxmlPushReading> parse;
  if (sheet == nullptr) {
    try {
      parse = std::make_unique<ooxml::LibxmlPushReading>(ignored, "", "");
    } catch (...) {
      zip_fclose(file);
      throw;
    }
  }
  bool parsed = true;
  constexpr std::size_t CHUNK = 256 * 1024;
  const std::unique_ptr<char[]> buffer(new char[CHUNK]);
  std::string carry;
  bool inflated = true;
  for (;;) {
    const zip_int64_t n = zip_fread(file, buffer.get(), CHUNK);
    if (n < 0) {
      inflated = false;
      break;
    }
    if (sheet != nullptr) {
      detail::scan_sheet_bytes(std::string_view(buffer.get(), static_cast<std::size_t>(n)), carry,
                               *sheet);
    } else {
      // A part the writer wrote has no document type declaration and no error.
      parsed = parse->read(std::string_view(buffer.get(), static_cast<std::size_t>(n)), n == 0);
    }
    if (n == 0 || !parsed) break;
  }
  const bool complete = zip_fclose(file) == 0;  // also checks the CRC
  return inflated && complete && parsed;
}

// Reads the finished package back before it may replace anything: every part must inflate
// with a sound CRC, every other XML part parse, and every sheet hold, tag for tag, the rows
// and cells written, and end with its closing tag. The master that a workbook replaces is
// often its users' only copy of years of work, so the package is held to what was meant,
// by a reader other than its writer, before it takes the master's place: a fault of the
// writer, of the disk or of the system under them then fails the run and leaves the
// master as it was. Sheets, nearly all of a package, are scanned rather than parsed: that
// costs a fraction of a parse and misses nothing a lost or repeated piece of a part could
// cause but a hole inside one text.
struct ArchiveCloser {
  void operator()(zip_t* za) const { zip_discard(za); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

// One part of the package to check, and what checking it found.
struct PartCheck {
  zip_uint64_t index = 0;
  std::string name;
  const CheckedWorkbook::Sheet* sheet = nullptr;  // for a sheet part
  SheetCount handed;                              // by a streamed sheet's source
  bool sound = false;
  SheetScan scan;
  SheetCount expected;  // what the sheet must hold
};

// `handed` holds, for each streamed sheet of `sheets`, what its source handed.
void verify_package(const fs::path& file, const std::vector<CheckedWorkbook::Sheet>& sheets,
                    const std::vector<SheetCount>& handed, const std::string& target_text,
                    std::size_t threads) {
  const auto damaged = [&](const std::string& why) {
    fail("cannot write '" + target_text + "': the written workbook is incomplete (" + why +
         "); is the disk or the temporary folder full?");
  };
  const std::string file_text = text::path_to_utf8(file);
  int error = 0;
  // Every local header must agree with the central directory, and every entry's CRC is
  // checked as it is read.
  const Archive za(zip_open(file_text.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error));
  if (!za) damaged("not a readable ZIP package");
  std::vector<PartCheck> parts;
  const zip_int64_t entries = zip_get_num_entries(za.get(), 0);
  for (zip_int64_t i = 0; i < entries; ++i) {
    PartCheck part;
    part.index = static_cast<zip_uint64_t>(i);
    part.name = zip_get_name(za.get(), part.index, 0);
    if (!part.name.ends_with(".xml") && !part.name.ends_with(".rels")) continue;
    std::size_t number = 0;
    if (detail::is_sheet_part_name(part.name, number) && number >= 1 && number <= sheets.size()) {
      part.sheet = &sheets[number - 1];
      part.handed = handed[number - 1];
    }
    parts.push_back(std::move(part));
  }
  // Each part is read through an archive handle of its own, on a thread of its own.
  const auto check = [&](std::size_t i) {
    PartCheck part = parts[i];
    int open_error = 0;
    const Archive own(zip_open(file_text.c_str(), ZIP_RDONLY, &open_error));
    part.sound = own && check_part(own.get(), part.index, part.sheet ? &part.scan : nullptr);
    if (part.sheet) {
      part.expected = part.sheet->sheet.table
                          ? SheetCount{part.sheet->rows_written, part.sheet->cells_written}
                          : part.handed;
    }
    return part;
  };
  std::size_t sheets_found = 0;
  host::for_each_in_order<PartCheck>(
      parts.size(), threads, check, [&](std::size_t, PartCheck&& part) {
        if (!part.sound) damaged("part '" + part.name + "' is cut short");
        if (!part.sheet) return;
        ++sheets_found;
        const SheetScan& scan = part.scan;
        const std::string_view tail = text::trim(scan.tail);
        if (scan.opening != scan.closing || !tail.ends_with("</worksheet>")) {
          damaged("part '" + part.name + "' is cut short");
        }
        const SheetCount& expected = part.expected;
        if (scan.rows != expected.rows || scan.cells != expected.cells) {
          damaged("sheet '" + part.sheet->sheet.name + "' holds " + std::to_string(scan.rows) +
                  " of " + std::to_string(expected.rows) + " rows and " +
                  std::to_string(scan.cells) + " of " + std::to_string(expected.cells) + " cells");
        }
      });
  if (sheets_found != sheets.size()) {
    damaged(std::to_string(sheets_found) + " of " + std::to_string(sheets.size()) +
            " sheets are in it");
  }
}

// A sheet part deflated into its temporary file, and what a streamed sheet's source handed
// for it.
struct WrittenSheet {
  std::unique_ptr<ooxml::SpooledPart> part;
  SheetCount handed;
};

// The package's parts, in the order spreadsheet applications write them, into `zip`, which
// replaces `target` (named `target_text`); `handed` gets what each streamed sheet's source
// handed.
void write_package(ooxml::ZipWriter& zip, const fs::path& target, const std::string& target_text,
                   const std::vector<NamedSheet>& sheets, std::size_t sheet_threads,
                   const Progress& progress, const DataItem* item,
                   std::vector<SheetCount>& handed) {
  const auto part = [&](std::string_view name, std::string_view xml) {
    zip.add_deflated(name, ooxml::deflate_part(xml));
  };
  part("[Content_Types].xml", detail::content_types_xml(sheets.size(), item != nullptr));
  part("_rels/.rels", detail::package_relationships_xml());
  part("xl/_rels/workbook.xml.rels",
       detail::workbook_relationships_xml(sheets.size(), item != nullptr));
  // The sheets, nearly all of a package, are made and deflated at once, each on a thread of
  // its own into a temporary file beside the target, and copied into the package in order:
  // a master's four large sheets then take about as long as its largest, and memory holds
  // a few buffers a sheet rather than its deflated bytes (a sheet of a million rows is over
  // 100 MB). Each entry's local header is written once, before its bytes, with the CRC and
  // sizes known, so that the package is written front to back.
  const auto deflate_sheet = [&](std::size_t i) {
    WrittenSheet written;
    written.part = std::make_unique<ooxml::SpooledPart>(target, target_text);
    written.handed = detail::write_sheet_part(written.part->out(), sheets[i], i == 0);
    written.part->finish();
    return written;
  };
  handed.assign(sheets.size(), SheetCount{});
  host::for_each_in_order<WrittenSheet>(
      sheets.size(), sheet_threads, deflate_sheet, [&](std::size_t i, WrittenSheet&& sheet) {
        if (progress) progress(i, sheets.size());
        zip.add_spooled(detail::sheet_part_name(i + 1), *sheet.part);
        handed[i] = sheet.handed;
      });
  part("xl/workbook.xml", detail::workbook_xml(sheets));
  part("xl/theme/theme1.xml", detail::theme_xml());
  const bool header_written =
      std::ranges::any_of(sheets, [](const NamedSheet& s) { return !s.columns().empty(); });
  part("xl/styles.xml", detail::styles_xml(header_written));
  part("docProps/core.xml", detail::core_xml(std::chrono::system_clock::now()));
  part("docProps/app.xml", detail::app_xml(sheets));
  // Last, as its XML may tell what the sheets' sources handed.
  if (item) {
    part(DATA_ITEM_PART, item->xml());
    part(detail::DATA_ITEM_RELS_PART, detail::data_item_relationships_xml());
    part(detail::DATA_ITEM_PROPS_PART, detail::data_item_props_xml(item->schema));
  }
  zip.finish();
}

}  // namespace

void write_workbook(const fs::path& target, const std::vector<NamedSheet>& sheets,
                    const Progress& progress, const DataItem* item) {
  write_workbook(target, check_workbook_limits(sheets), progress, item);
}

void write_workbook(const fs::path& target, const CheckedWorkbook& checked,
                    const Progress& progress, const DataItem* item) {
  detail::write_workbook(target, checked, ZIP64_THRESHOLD_BYTES, progress, platform::usable_cores(),
                         item);
}

bool holds_data_item(const ooxml::KeptPackage& package) {
  for (std::string_view name :
       {DATA_ITEM_PART, detail::DATA_ITEM_RELS_PART, detail::DATA_ITEM_PROPS_PART}) {
    if (package.find(name) == package.parts.size()) return false;
  }
  return true;
}

std::optional<std::string> read_data_item(const fs::path& file, const ooxml::KeptPackage& package,
                                          std::uint64_t max_bytes, std::string& why) {
  return ooxml::read_kept_part(file, package, DATA_ITEM_PART, max_bytes, why);
}

std::vector<std::string> appended_sheet_parts(const KeptRows& kept) {
  std::vector<std::string> parts;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (kept[i]) parts.push_back(detail::sheet_part_name(i + 1));
  }
  return parts;
}

void append_workbook(const fs::path& target, const ooxml::KeptPackage& package,
                     const std::vector<NamedSheet>& sheets, const KeptRows& kept,
                     const Progress& progress, const DataItem* item) {
  if (kept.size() != sheets.size()) throw std::logic_error("append_workbook: a count per sheet");
  if (item && !holds_data_item(package)) {
    throw std::logic_error("append_workbook: the package holds no data item to replace");
  }
  const std::string target_text = text::path_to_utf8(target);
  const CheckedWorkbook checked = check_workbook_limits(sheets);
  // The form a rewrite of the same sheets would take: every local header is written anew.
  const bool zip64 = total_text_bytes(checked) >= ZIP64_THRESHOLD_BYTES;
  ooxml::AppendPlan plan;
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    if (!kept[i]) continue;
    SheetSegments segments = sheet_segments(sheets[i], i == 0, *kept[i]);
    plan.appended.push_back({detail::sheet_part_name(i + 1), std::move(segments.head),
                             std::move(segments.rows), std::move(segments.tail)});
  }
  plan.replaced.push_back({"xl/workbook.xml", ooxml::deflate_part(detail::workbook_xml(sheets))});
  plan.replaced.push_back(
      {"docProps/core.xml", ooxml::deflate_part(detail::core_xml(std::chrono::system_clock::now()))});
  plan.replaced.push_back({"docProps/app.xml", ooxml::deflate_part(detail::app_xml(sheets))});
  // Made once the sheets' new rows were handed above.
  if (item)
    plan.replaced.push_back({std::string(DATA_ITEM_PART), ooxml::deflate_part(item->xml())});
  const std::size_t total = sheets.size();
  host::replace_file(target, [&](const fs::path& temp) {
    ooxml::append_package(target, package, plan, temp, target_text, zip64, 0xFFFF'FFFF,
                          [&](std::size_t done, std::size_t parts) {
                            // Parts counted as sheets; the last count waits for the read-back.
                            if (progress && done < parts) progress(done * total / parts, total);
                          });
    ooxml::check_appended(temp, plan, target_text, false);
    if (progress) progress(total, total);
  });
}

void detail::write_workbook(const fs::path& target, const std::vector<NamedSheet>& sheets,
                            std::size_t zip64_threshold_bytes, const Progress& progress,
                            std::size_t sheet_threads, const DataItem* item) {
  detail::write_workbook(target, check_workbook_limits(sheets), zip64_threshold_bytes, progress,
                         sheet_threads, item);
}

void detail::write_workbook(const fs::path& target, const CheckedWorkbook& checked,
                            std::size_t zip64_threshold_bytes, const Progress& progress,
                            std::size_t sheet_threads, const DataItem* item) {
  const std::string target_text = text::path_to_utf8(target);
  const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    fail("cannot write '" + target_text + "': the folder '" + text::path_to_utf8(folder) +
         "' does not exist");
  }
  if (fs::is_directory(target, ec)) {
    fail("cannot write '" + target_text + "': it is a folder");
  }
  std::vector<NamedSheet> sheets;
  sheets.reserve(checked.sheets().size());
  for (const CheckedWorkbook::Sheet& s : checked.sheets()) sheets.push_back(s.sheet);
  const bool zip64 = total_text_bytes(checked) >= zip64_threshold_bytes;

  // A workbook holds at least one sheet: without any, it gets an empty one.
  const SheetTable no_table;
  const std::vector<NamedSheet> default_sheets = {{"Sheet1", &no_table}};
  const std::vector<NamedSheet>& written = sheets.empty() ? default_sheets : sheets;
  detail::check_sheet_names(written, target_text);

  host::replace_file(target, [&](const fs::path& temp) {
    ooxml::ZipWriter zip(temp, target_text, zip64);
    std::vector<SheetCount> handed;
    // Progress counts the sheets asked for, so none for the empty one put in their place.
    write_package(zip, target, target_text, written, sheet_threads,
                  sheets.empty() ? Progress{} : progress, item, handed);
    verify_package(temp, checked.sheets(), handed, target_text, sheet_threads);
    // The last word before the rename: a stop asked for while the package was finished
    // still counts.
    if (progress) progress(sheets.size(), sheets.size());
  });
}

}  // namespace quillmere::table
