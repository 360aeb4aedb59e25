#include "pipeline/master.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include "host/files.hpp"
#include "host/platform.hpp"
#include "pipeline/detail/master_file.hpp"
#include "pipeline/detail/master_index.hpp"
#include "pipeline/detail/notes.hpp"
#include "table/output_schema.hpp"
#include "table/xlsx.hpp"
#include "text/failure.hpp"
#include "text/text.hpp"

namespace quillmere::pipeline {

namespace fs = std::filesystem;

namespace {

using detail::ACCUMULATED_SHEETS;
using table::BOILERS_SHEET;
using table::JOIN_SHEET;
using table::SheetTable;

// How long an export waits for another one that is rewriting the same master.
constexpr auto LOCK_WAIT = std::chrono::seconds(15);
constexpr auto LOCK_POLL = std::chrono::milliseconds(100);

[[noreturn]] void refuse_master(const std::string& shown, const std::string& why) {
  throw Failure(FailureKind::WorkbookWriteError,
                "the master '" + shown + "' " + why + ". Nothing was written");
}

// Where the master is not to be replaced, why, in the user's words.
void check_replaceable(const fs::path& real, const std::string& shown) {
  std::error_code ec;
  const fs::file_status status = fs::status(real, ec);
  if (!fs::exists(status)) return;  // a first export makes it
  if (!fs::is_regular_file(status)) {
    refuse_master(shown, "is not a file but " + std::string(host::entry_kind(status)) +
                             "; move it away to start a new master there");
  }
  if (host::is_read_only(status)) {
    refuse_master(shown,
                  "is read-only, which keeps it from being changed; to export into it, make "
                  "it writable again (its properties, or chmod u+w)");
  }
  if (const std::optional<fs::path> lock = host::standing_lock_file(real)) {
    refuse_master(shown, "is open in a spreadsheet application (its lock file '" +
                             text::path_to_utf8(*lock) +
                             "' stands beside it), whose next save would put the old rows "
                             "back; close it there and export again (if no application has "
                             "it open, delete that lock file)");
  }
}

// Each accumulating sheet's first row as read: no names for a sheet without a value (or
// none there).
using Headers = std::map<std::string, std::vector<std::string>, std::less<>>;

// Fails when a sheet that should accumulate stands under a name in another case or with
// blanks around it, which would otherwise start that sheet anew beside it.
void check_sheet_names(const Headers& headers, const std::vector<table::WorkbookSheet>& others,
                       const std::string& shown) {
  for (std::string_view wanted : ACCUMULATED_SHEETS) {
    const auto header = headers.find(wanted);
    if (header != headers.end() && !header->second.empty()) continue;
    for (const table::WorkbookSheet& other : others) {
      if (text::fold_case(text::trim(other.name)) == text::fold_case(wanted)) {
        throw Failure(FailureKind::WorkbookReadError,
                      "the master '" + shown + "' has no sheet " + detail::in_quotes(wanted) +
                          " but a sheet " + detail::in_quotes(other.name) +
                          ", whose rows would not be added to; rename it back to " +
                          detail::in_quotes(wanted) +
                          " (exactly so), save the master, and export again. " +
                          "Nothing was written");
      }
    }
  }
}

// Fails when a sheet that accumulates has rows but no "Source File" in its first row: a row
// put above the header, whose one value would be taken for the header.
void check_headers(const Headers& headers, const std::string& shown) {
  for (std::string_view name : ACCUMULATED_SHEETS) {
    const auto header = headers.find(name);
    if (header == headers.end() || header->second.empty()) continue;
    const std::vector<std::string>& columns = header->second;
    if (std::ranges::find(columns, table::SOURCE_FILE_COLUMN) != columns.end()) continue;
    std::string first_row;
    for (const std::string& c : columns) {
      if (c.empty()) continue;
      if (!first_row.empty()) first_row += ", ";
      first_row += detail::in_quotes(c);
    }
    throw Failure(FailureKind::WorkbookReadError,
                  "the sheet " + detail::in_quotes(name) + " of the master '" + shown +
                      "' has no column \"Source File\" in its first row, which reads " + first_row +
                      "; if a row was put above the header row, delete it, save the master, "
                      "and export again. Nothing was written");
  }
}

// Whether `name` is the name of a sheet that accumulates, or would be but for its case or
// blanks around it (which check_sheet_names words).
bool names_an_accumulating_sheet(std::string_view name) {
  return std::any_of(std::begin(ACCUMULATED_SHEETS), std::end(ACCUMULATED_SHEETS),
                     [&](std::string_view wanted) {
                       return text::fold_case(text::trim(name)) == text::fold_case(wanted);
                     });
}

// Fails when the workbook at the master's place has none of the sheets that accumulate: it
// is another workbook that the user keeps under the master's name (a budget, last year's
// figures), whose formulas and numbers an export would turn into text.
void check_is_a_master(const std::vector<std::string>& sheet_names, const std::string& shown) {
  if (std::any_of(sheet_names.begin(), sheet_names.end(), names_an_accumulating_sheet)) return;
  std::string wanted;
  for (std::string_view name : ACCUMULATED_SHEETS) {
    if (!wanted.empty()) wanted += name == ACCUMULATED_SHEETS[3] ? " and " : ", ";
    wanted += detail::in_quotes(name);
  }
  throw Failure(FailureKind::WorkbookReadError,
                "the master '" + shown + "' is not a master workbook: it has none of the sheets " +
                    wanted + " but the sheets " +
                    detail::first_few(sheet_names, detail::in_quotes) +
                    ", so it is another workbook under the master's name, which an export "
                    "would turn into a master (its formulas and numbers into text); move it to "
                    "another folder or rename it, then export again to start a new master "
                    "here. Nothing was written");
}

// A failure to read the master as a workbook, with what to do about it.
[[noreturn]] void fail_unreadable(const Failure& f) {
  if (f.kind() == FailureKind::Cancelled) throw f;
  throw Failure(f.kind(), std::string(f.what()) +
                              ". The master was left as it is; if a spreadsheet application saved "
                              "it in another format, save it again as an Excel workbook (.xlsx)");
}

// The names of the master's sheets, in workbook order.
std::vector<std::string> sheet_names_of(const fs::path& path) {
  try {
    return table::read_sheet_names(path);
  } catch (const Failure& f) {
    fail_unreadable(f);
  }
}

// Whether `name` is that of a sheet that accumulates, exactly.
bool accumulates(std::string_view name) {
  return std::ranges::find(ACCUMULATED_SHEETS, name) != std::end(ACCUMULATED_SHEETS);
}

// Opens the master at `path` once into `out`, after checking that it is one, failing in the
// words of a master that cannot be read.
const table::WorkbookRows& open_master(detail::StreamedMaster& out, const fs::path& path,
                                       const std::string& shown) {
  check_is_a_master(sheet_names_of(path), shown);
  try {
    return out.book.emplace(path);
  } catch (const Failure& f) {
    fail_unreadable(f);
  }
}

// What a file that is no master workbook is, for a message: "a workbook without the sheet
// ... (its sheets: "Budget"; "Sheet2")", or "a '.txt' file, not a workbook".
std::string what_a_file_is(const fs::path& file) {
  try {
    return "a workbook without the sheet " + detail::in_quotes(JOIN_SHEET) +
           " that every master has (its sheets: " +
           detail::first_few(table::read_sheet_names(file), detail::in_quotes) + ")";
  } catch (const Failure&) {
    const std::string extension = text::path_to_utf8(file.extension());
    return extension.empty() ? std::string("a file that is not a workbook")
                             : "a '" + extension + "' file, not a workbook";
  }
}

// Whether `copy` stands in the history folder of `master` (which need not exist): it was
// kept from this very master, whatever it holds, so restoring it puts back what was there.
bool kept_from(const fs::path& copy, const fs::path& master) {
  const auto owner = detail::master_of_history_copy(copy);
  std::error_code ec;
  return owner && owner->filename() == master.filename() &&
         fs::equivalent(copy.parent_path(), detail::history_folder_for(master), ec);
}

// Fails, before anything is written, when `--master` names a file that is there and is no
// master workbook (an edited mapping, a report, a note): restore would replace it.
void refuse_replacing_what_is_no_master(const fs::path& master_file, const std::string& shown,
                                        const std::string& copy) {
  std::error_code ec;
  if (!fs::exists(master_file, ec) || is_master_workbook(master_file)) return;
  throw Failure(FailureKind::WorkbookWriteError,
                "the file '" + shown + "' is not a master workbook but " +
                    what_a_file_is(master_file) + ", which restore would replace with '" + copy +
                    "'; give --master the master workbook (or a path where no file is, for a "
                    "new master), or move '" +
                    shown + "' away first. Nothing was written");
}

// What the copy that restore puts back holds: "5 boiler rows", or what it is instead.
std::string what_a_copy_holds(const fs::path& copy) {
  try {
    return std::to_string(read_master(copy).sheets.at(std::string(BOILERS_SHEET)).rows.size()) +
           " boiler rows";
  } catch (const Failure& f) {
    if (f.kind() == FailureKind::Cancelled) throw;
    return "not a master workbook but " + what_a_file_is(copy);
  }
}

}  // namespace

bool is_master_workbook(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return false;
  try {
    const std::vector<std::string> sheets = table::read_sheet_names(path);
    return std::find(sheets.begin(), sheets.end(), JOIN_SHEET) != sheets.end();
  } catch (const Failure&) {
    return false;  // no workbook at all
  }
}

MasterWorkbook read_master(const fs::path& path, const table::Progress& progress) {
  MasterWorkbook master = detail::read_master_as_read(path, progress);
  for (auto& [name, table] : master.sheets) {
    std::vector<bool> holds_values(table.columns.size(), false);
    for (const auto& row : table.rows) {
      for (std::size_t c = 0; c < row.size() && c < holds_values.size(); ++c) {
        holds_values[c] = holds_values[c] || row[c].has_value();
      }
    }
    detail::name_unnamed_columns(table.columns, holds_values, name, master.notes);
  }
  return master;
}

namespace detail {

MasterWorkbook read_master_as_read(const fs::path& path, const table::Progress& progress) {
  MasterWorkbook master;
  for (std::string_view name : ACCUMULATED_SHEETS) {
    master.sheets.emplace(std::string(name), SheetTable{});
  }
  const std::string shown = text::path_to_utf8(path);
  std::error_code ec;
  if (!fs::exists(path, ec)) return master;
  check_is_a_master(sheet_names_of(path), shown);
  // The join sheet is rebuilt from the others, so it is never read. The user's own sheets
  // are no tables: each of their cells goes back where it stood.
  std::vector<table::WorkbookSheet> sheets;
  try {
    sheets = table::read_workbook(
        path, [](std::string_view name) { return name != JOIN_SHEET; },
        [&](std::string_view name) { return !master.sheets.contains(name); }, progress);
  } catch (const Failure& f) {
    fail_unreadable(f);
  }
  for (table::WorkbookSheet& sheet : sheets) {
    const auto it = master.sheets.find(sheet.name);
    if (it != master.sheets.end()) {
      it->second = std::move(sheet.table);
    } else {
      master.other_sheets.push_back(std::move(sheet));
    }
  }
  Headers headers;
  for (const auto& [name, table] : master.sheets) headers[name] = table.columns;
  check_sheet_names(headers, master.other_sheets, shown);
  check_headers(headers, shown);
  return master;
}

StreamedMaster index_master_file(const fs::path& path, const table::Progress& progress) {
  StreamedMaster out;
  MasterIndex& index = out.index;
  const auto feed_empty = [&](std::string_view name) {
    index.begin_sheet(name, {});
    index.end_sheet();
  };
  const std::string shown = text::path_to_utf8(path);
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    for (std::string_view name : ACCUMULATED_SHEETS) feed_empty(name);
    return out;
  }
  const table::WorkbookRows& book = open_master(out, path, shown);
  // The join sheet is rebuilt from the others, so it is never read. The user's own sheets
  // are no tables: each of their cells goes back where it stood.
  const auto is_other = [&](std::string_view name) {
    return name != JOIN_SHEET && !accumulates(name);
  };
  // The worksheets read, as read_workbook counts them (a chart sheet holds no rows), the
  // accumulating ones in workbook order, so that the first that fails is the one named.
  std::vector<std::string_view> accumulating;
  std::size_t others = 0;
  for (const table::WorkbookRows::Sheet& sheet : book.sheets()) {
    if (!sheet.worksheet) continue;
    if (accumulates(sheet.name)) accumulating.push_back(sheet.name);
    if (is_other(sheet.name)) ++others;
  }
  if (progress) progress(0, accumulating.size() + others);
  try {
    if (others > 0) {
      out.other_sheets = book.read_tables(is_other, [](std::string_view) { return true; });
    }
  } catch (const Failure& f) {
    fail_unreadable(f);
  }
  const std::size_t total = accumulating.size() + out.other_sheets.size();
  std::size_t done = out.other_sheets.size();
  if (progress && done > 0) progress(done, total);
  // The rows that settle the widths are copied, and each row's text measured, as they go by.
  index.watch_rows([&out](std::string_view sheet, std::size_t, Cells cells) {
    SheetSample& sample = out.samples[std::string(sheet)];
    sample.text.push_back(static_cast<std::uint32_t>(table::SheetMeasure::text_bytes_of(cells)));
    if (!sample.settled.widths_complete()) {
      sample.settled.add({});
      sample.first.emplace_back(cells.begin(), cells.end());
    }
  });
  Headers headers;
  for (std::string_view name : ACCUMULATED_SHEETS) {
    if (std::ranges::find(accumulating, name) == accumulating.end()) feed_empty(name);
  }
  for (std::string_view name : accumulating) {
    bool begun = false;
    try {
      read_master_rows(book, name,
                       {[&](std::vector<std::string>& columns) {
                          headers[std::string(name)] = columns;
                          index.begin_sheet(name, std::move(columns));
                          begun = true;
                        },
                        [&](std::vector<SheetTable::Cell>& cells) { index.add_row(cells); }});
    } catch (const Failure& f) {
      fail_unreadable(f);
    }
    if (!begun) index.begin_sheet(name, {});
    index.end_sheet();
    if (progress) progress(++done, total);
  }
  index.watch_rows({});
  check_sheet_names(headers, out.other_sheets, shown);
  check_headers(headers, shown);
  return out;
}

std::optional<StreamedMaster> glance_master_file(const fs::path& path, std::string& why,
                                                 bool& damaged) {
  damaged = false;
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    why = "there is no master yet";
    return std::nullopt;
  }
  // The digest is trusted only where the record covers it: the master is as this system
  // wrote it, the digest's CRC among its parts'.
  const ooxml::Appendability found = ooxml::appendable(path, {});
  if (!found) {
    why = found.why;
    return std::nullopt;
  }
  std::string unread;
  const std::optional<std::string> xml =
      table::read_data_item(path, found.package, MAX_MASTER_DIGEST_BYTES, unread);
  std::optional<MasterDigest> digest;
  if (xml) {
    digest = read_master_digest(*xml, unread);
  } else if (table::holds_data_item(found.package)) {
    damaged = true;
  }
  if (!digest) {
    why = "it keeps no digest of its rows that this version reads: " + unread;
    return std::nullopt;
  }
  // A digest of more rows than a sheet holds is none this system wrote.
  std::vector<const SheetDigest*> counted = {&digest->join};
  for (std::string_view name : ACCUMULATED_SHEETS) counted.push_back(&digest->sheet(name));
  for (const SheetDigest* sheet : counted) {
    if (sheet->rows >= table::SHEET_MAX_ROWS) {
      why = "its digest names " + std::to_string(sheet->rows) +
            " rows of a sheet, more than one holds";
      return std::nullopt;
    }
  }
  const SheetDigest& boilers = digest->sheet(BOILERS_SHEET);
  if (digest->join.rows != boilers.rows) {
    why = "its sheet " + std::string(JOIN_SHEET) + " holds " + std::to_string(digest->join.rows) +
          " rows for " + std::to_string(boilers.rows) + " boiler rows";
    return std::nullopt;
  }
  const std::string shown = text::path_to_utf8(path);
  StreamedMaster out;
  const table::WorkbookRows& book = open_master(out, path, shown);
  for (const table::WorkbookRows::Sheet& sheet : book.sheets()) {
    if (!sheet.worksheet || (sheet.name != JOIN_SHEET && !accumulates(sheet.name))) {
      why = "its sheet '" + sheet.name + "' is none that an export writes";
      return std::nullopt;
    }
  }
  // Each sheet's header, and the rows that settle its widths: a full pass copies the same.
  struct Settled {};
  const auto glance = [&](std::string_view name, std::vector<std::string>& header) {
    SheetSample& sample = out.samples[std::string(name)];
    try {
      read_master_rows(book, name,
                       {[&](std::vector<std::string>& columns) { header = std::move(columns); },
                        [&](std::vector<SheetTable::Cell>& cells) {
                          sample.settled.add({});
                          sample.first.emplace_back(cells.begin(), cells.end());
                          if (sample.settled.widths_complete()) throw Settled{};
                        }});
    } catch (const Settled&) {
    } catch (const Failure& f) {
      fail_unreadable(f);
    }
    return &sample;
  };
  Headers headers;
  for (std::string_view name : ACCUMULATED_SHEETS) {
    std::vector<std::string> header;
    SheetSample& sample = *glance(name, header);
    const SheetDigest& kept = digest->sheet(name);
    if (header != kept.columns || std::ranges::find(header, "") != header.end()) {
      why = "its sheet " + std::string(name) + "'s columns are not those its digest names";
      return std::nullopt;
    }
    sample.all_text = kept.text;
    if (!header.empty()) headers[std::string(name)] = header;
    out.index.begin_sheet(name, std::move(header));
    out.index.end_unread_sheet(kept.rows);
  }
  std::vector<std::string> join_header;
  glance(JOIN_SHEET, join_header)->all_text = digest->join.text;
  check_sheet_names(headers, out.other_sheets, shown);
  check_headers(headers, shown);
  out.digest = std::move(digest);
  return out;
}

}  // namespace detail

std::map<std::string, SheetTable, std::less<>> load_master_sheets(const fs::path& master_path) {
  return read_master(master_path).sheets;
}

namespace detail {

fs::path writable_master(const fs::path& master, const std::string& shown) {
  std::error_code ec;
  fs::path real = master;
  if (fs::is_symlink(master, ec)) {
    if (!fs::exists(master, ec)) {
      refuse_master(shown, "is a link to '" + text::path_to_utf8(fs::read_symlink(master, ec)) +
                               "', where nothing is; put the master back there, or remove the "
                               "link to start a new master");
    }
    real = fs::canonical(master, ec);
    if (ec) refuse_master(shown, "is a link that cannot be followed: " + ec.message());
  }
  check_replaceable(real, shown);
  return real;
}

host::FileLock lock_master(const fs::path& master, const std::string& shown,
                           const table::Progress& waiting) {
  std::string name(1, '.');
  name += text::path_to_utf8(master.filename());
  name += ".lock";
  const fs::path lock_file = master.parent_path() / text::path_from_utf8(name);
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + LOCK_WAIT;
  const auto total = static_cast<std::size_t>(LOCK_WAIT.count());
  std::optional<std::size_t> told;  // the seconds `waiting` was last told, once it waits
  for (;;) {
    if (auto lock = host::FileLock::try_acquire(lock_file)) {
      if (told && waiting) waiting(total, total);
      return std::move(*lock);
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      throw Failure(FailureKind::OSError,
                    "another export is writing the master '" + shown +
                        "' right now; wait until it has finished, then export again");
    }
    const auto waited = static_cast<std::size_t>(
        std::chrono::duration_cast<std::chrono::seconds>(now - start).count());
    if (!told || waited > *told) {
      if (waiting) waiting(std::min(waited, total), total);
      told = waited;
    }
    std::this_thread::sleep_for(LOCK_POLL);
  }
}

}  // namespace detail

void cmd_restore(const fs::path& copy_file, const std::optional<fs::path>& master,
                 std::size_t history_kept, ReportSink& sink) {
  const std::string copy = text::path_to_utf8(copy_file);  // as the user spelt it
  std::error_code ec;
  const fs::file_status status = fs::status(copy_file, ec);
  if (!fs::is_regular_file(status)) {
    throw Failure(FailureKind::WorkbookReadError, "the copy '" + copy + "' is " +
                                                      std::string(host::entry_kind(status)) +
                                                      ", not a kept master");
  }
  fs::path master_named;
  if (master) {
    master_named = *master;
  } else if (const auto from_history = detail::master_of_history_copy(copy_file)) {
    master_named = *from_history;
  } else {
    throw Failure(FailureKind::WorkbookReadError,
                  "cannot tell which master '" + copy +
                      "' is a copy of, as it stands in no master's history folder; name the "
                      "master with --master");
  }
  const std::string master_text = text::path_to_utf8(master_named);
  const fs::path master_file = detail::writable_master(master_named, master_text);
  if (fs::equivalent(copy_file, master_file, ec)) {
    throw Failure(FailureKind::WorkbookWriteError, "'" + copy + "' is the master itself");
  }
  // A copy from the master's own history is what the master was, whatever it holds (an
  // unrelated workbook once taken over included); anything else must be a master, and so
  // must what it replaces.
  if (!kept_from(copy_file, master_file)) {
    if (!is_master_workbook(copy_file)) {
      throw Failure(FailureKind::WorkbookReadError,
                    "'" + copy + "' is not a master workbook (it has no sheet \"" +
                        std::string(JOIN_SHEET) + "\"); the master was left as it is");
    }
    refuse_replacing_what_is_no_master(master_file, master_text, copy);
  } else {
    // A kept copy that is no workbook at all (damaged since, or another file given that
    // name) would put nothing any reader can open in the master's place.
    try {
      table::read_sheet_names(copy_file);
    } catch (const Failure& f) {
      if (f.kind() == FailureKind::Cancelled) throw;
      throw Failure(FailureKind::WorkbookReadError,
                    "the copy '" + copy + "' cannot be read as a workbook (" + f.what() +
                        "); the master was left as it is");
    }
  }
  const std::string holds = what_a_copy_holds(copy_file);

  const host::FileLock lock = detail::lock_master(master_file, master_text);
  const std::optional<host::FileVersion> read = host::file_version(master_file);
  std::optional<detail::KeptCopy> kept;
  if (read) kept = detail::keep_in_history(master_file);
  try {
    host::replace_file(master_file, [&](const fs::path& temp) {
      std::error_code copy_ec;
      host::copy_over(copy_file, temp, copy_ec);
      if (copy_ec) {
        throw Failure(FailureKind::OSError,
                      "cannot copy '" + copy + "' to '" + master_text +
                          "': " + host::why_not_written(copy_ec, temp, fs::file_size(copy_file)));
      }
      detail::check_unchanged(master_file, read, master_text, "restore", "");
    });
  } catch (...) {
    if (kept && kept->made) fs::remove(kept->path, ec);
    throw;
  }
  detail::prune_history(master_file, std::max<std::size_t>(history_kept, 1));
  if (const auto note = detail::other_names_note(read, master_text)) sink.warning(*note);
  sink.warning(
      "restore: the master '" + master_text + "' now holds '" + copy + "' (" + holds + ")" +
      (kept ? "; the master it replaced is kept as '" + text::path_to_utf8(kept->path) + "'"
            : std::string()));
}

}  // namespace quillmere::pipeline
