#include <chrono>
#include <thread>
#include <unordered_map>

#include "pipeline/run_pipeline.hpp"
#include "report_reader/parse_boiler_report.hpp"
#include "table/files.hpp"
#include "table/platform.hpp"
#include "table/xlsx.hpp"
#include "text/failure.hpp"
#include "text/print.hpp"
#include "text/text.hpp"

namespace quillmere::pipeline {

namespace fs = std::filesystem;
using table::SheetTable;

namespace {

constexpr std::string_view MASTER_PREFIX = "master_";

// How long an export waits for another one that is rewriting the same master.
constexpr auto LOCK_WAIT = std::chrono::seconds(15);
constexpr auto LOCK_POLL = std::chrono::milliseconds(100);

std::string counts(std::string_view name, const SheetTable& t) {
  return std::string(name) + ": " + std::to_string(t.rows.size()) + " rows, " +
         std::to_string(t.columns.size()) + " columns";
}

// Where the file name of `path` begins: past its last separator.
std::size_t name_start(std::string_view path) {
  const std::size_t sep = path.find_last_of(platform::PATH_SEPARATORS);
  return sep == std::string_view::npos ? 0 : sep + 1;
}

// The lock file beside the master that an export holds while it reads and rewrites it.
std::string lock_path_for(const std::string& master) {
  const std::size_t name = name_start(master);
  std::string out = master.substr(0, name);
  out += '.';
  out += master.substr(name);
  out += ".lock";
  return out;
}

table::FileLock lock_master(const std::string& master) {
  const fs::path lock_file = text::path_from_utf8(lock_path_for(master));
  const auto deadline = std::chrono::steady_clock::now() + LOCK_WAIT;
  for (;;) {
    if (auto lock = table::FileLock::try_acquire(lock_file)) return std::move(*lock);
    if (std::chrono::steady_clock::now() >= deadline) {
      throw Failure(FailureKind::OSError,
                    "another export is writing the master '" + master +
                        "' right now; wait until it has finished, then export again");
    }
    std::this_thread::sleep_for(LOCK_POLL);
  }
}

// A join failure that a mapping line caused says which line to change.
[[noreturn]] void explain_join_failure(const Failure& f, const CommandArgs& args,
                                       const LabelMapping& mapping) {
  std::string message = f.what();
  for (std::string_view sheet : {BOILERS_SHEET, EXECUTIVE_SUMMARY_SHEET}) {
    if (const auto line = mapping.line_of(sheet, "Source File")) {
      message += "; line " + std::to_string(*line) + " of the mapping file '" +
                 args.mapping.value_or("") + "' renames \"Source File\" in " + std::string(sheet) +
                 ": leave its canonical empty";
      break;
    }
  }
  throw Failure(f.kind(), message);
}

// Fails, before any report is read, when the run workbook's folder is missing or when the run
// workbook or the master would be written over the mapping file or a report of the batch.
void check_outputs(const CommandArgs& args, const std::string& master_path,
                   const std::vector<fs::path>& paths) {
  const fs::path out = text::path_from_utf8(args.out);
  std::error_code ec;
  if (const fs::path folder = out.parent_path(); !folder.empty() && !fs::is_directory(folder, ec)) {
    throw Failure(FailureKind::WorkbookWriteError, "cannot write '" + args.out + "': the folder '" +
                                                       text::path_to_utf8(folder) +
                                                       "' does not exist");
  }
  for (const auto& [written, what] :
       {std::pair{args.out, "the run workbook"}, std::pair{master_path, "the master workbook"}}) {
    const fs::path target = text::path_from_utf8(written);
    const auto refuse = [&](const std::string& input) {
      throw Failure(FailureKind::WorkbookWriteError,
                    std::string("cannot write ") + what + " '" + written + "': it is " + input +
                        ", which this export reads; choose another --out");
    };
    if (args.mapping && !args.mapping->empty() &&
        table::find_same_file(target, {text::path_from_utf8(*args.mapping)})) {
      refuse("the mapping file '" + *args.mapping + "'");
    }
    if (const auto report = table::find_same_file(target, paths)) {
      refuse("the report '" + text::path_to_utf8(*report) + "'");
    }
  }
}

SheetTable join(const SheetTable& boilers, const SheetTable& summary, const CommandArgs& args,
                const LabelMapping& mapping) {
  try {
    return build_combined_sheet(boilers, summary);
  } catch (const Failure& f) {
    if (f.kind() != FailureKind::JoinError) throw;
    explain_join_failure(f, args, mapping);
  }
}

}  // namespace

std::string master_path_for(std::string_view out) {
  const std::size_t name = name_start(out);
  if (name == 0) return std::string(MASTER_PREFIX) + std::string(out);
  std::string master(out.substr(0, name - 1));
  // The folder joined with the host's separator ("/" alone stays the root).
  if (master.empty() || platform::PATH_SEPARATORS.find(master.back()) == std::string::npos) {
    master += platform::PATH_SEPARATORS.back();
  }
  master += MASTER_PREFIX;
  master += out.substr(name);
  return master;
}

std::map<std::string, SheetTable, std::less<>> load_master_sheets(const std::string& master_path) {
  std::map<std::string, SheetTable, std::less<>> sheets;
  for (std::string_view name :
       {BOILERS_SHEET, OPERATORS_SHEET, EXECUTIVE_SUMMARY_SHEET, ERRORS_SHEET}) {
    sheets.emplace(std::string(name), SheetTable{});
  }
  const fs::path path = text::path_from_utf8(master_path);
  std::error_code ec;
  if (!fs::exists(path, ec)) return sheets;
  // The join sheet is rebuilt and other sheets are dropped, so only these four are read.
  const auto wanted = [&](std::string_view name) { return sheets.contains(name); };
  for (table::WorkbookSheet& sheet : table::read_workbook(path, wanted)) {
    // The first sheet of a name counts.
    const auto it = sheets.find(sheet.name);
    if (it != sheets.end() && it->second.columns.empty() && it->second.rows.empty()) {
      it->second = std::move(sheet.table);
    }
  }
  return sheets;
}

SheetTable append_table(SheetTable master, const SheetTable& run) {
  SheetTable out = std::move(master);
  std::unordered_map<std::string, std::size_t> index;
  for (std::size_t c = 0; c < out.columns.size(); ++c) index.emplace(out.columns[c], c);
  std::vector<std::size_t> target;  // where each run column lands
  for (const std::string& name : run.columns) {
    auto [it, added] = index.emplace(name, out.columns.size());
    if (added) out.columns.push_back(name);
    target.push_back(it->second);
  }
  for (auto& row : out.rows) row.resize(out.columns.size());
  out.rows.reserve(out.rows.size() + run.rows.size());
  for (const auto& run_row : run.rows) {
    std::vector<SheetTable::Cell> row(out.columns.size());
    for (std::size_t c = 0; c < run_row.size(); ++c) {
      if (run_row[c]) row[target[c]] = run_row[c];
    }
    out.rows.push_back(std::move(row));
  }
  return out;
}

void cmd_export(const CommandArgs& args) {
  const std::vector<fs::path> paths = resolve_paths(args.input);
  if (paths.empty()) {
    text::print_line("No .docx files matched: " + args.input);
    return;
  }
  text::print_line("Parsing " + std::to_string(paths.size()) + " file(s)...");
  // A mapping that cannot be used, or an output that cannot be written, fails the run
  // before its reports are read, which takes minutes for a large batch.
  LabelMapping mapping = load_mapping(args.mapping);
  const std::string master_path = master_path_for(args.out);
  check_outputs(args, master_path, paths);

  const report_reader::ParsedBatch batch = report_reader::parse_all(paths);
  MappedBatch mapped = map_batch(batch, mapping);
  if (args.mapping && !args.mapping->empty()) print_mapping_use(mapped.use, *args.mapping);
  // Each sheet's renamed rows are let go once its table is built, as a large batch's rows
  // are much of an export's memory.
  const auto table_of = [](std::vector<RowRecord>& rows) {
    SheetTable t = table::to_sheet_table(rows);
    std::vector<RowRecord>().swap(rows);
    return t;
  };
  const SheetTable boilers = table_of(mapped.boilers);
  const SheetTable operators = table_of(mapped.operators);
  const SheetTable summary = table_of(mapped.executive_summary);
  const SheetTable run_join = join(boilers, summary, args, mapping);
  const SheetTable errors = table::to_sheet_table(batch.errors);

  // One export at a time may read and rewrite a master; the lock is taken before anything
  // is written, so a second export fails without leaving a run workbook behind.
  const table::FileLock lock = lock_master(master_path);

  table::write_workbook(text::path_from_utf8(args.out), {{std::string(BOILERS_SHEET), &boilers},
                                                         {std::string(OPERATORS_SHEET), &operators},
                                                         {std::string(ERRORS_SHEET), &errors}});

  std::map<std::string, SheetTable, std::less<>> master;
  try {
    master = load_master_sheets(master_path);
  } catch (const Failure& f) {
    throw Failure(f.kind(),
                  std::string(f.what()) +
                      ". The master was left as it is; if a spreadsheet application saved "
                      "it in another format, save it again as an Excel workbook (.xlsx)");
  }
  // The master's tables are moved, not copied: a master near the sheet limits is most of
  // the memory an export uses.
  const auto take = [&](std::string_view name) { return std::move(master[std::string(name)]); };
  const SheetTable m_boilers = append_table(take(BOILERS_SHEET), boilers);
  const SheetTable m_operators = append_table(take(OPERATORS_SHEET), operators);
  const SheetTable m_summary = append_table(take(EXECUTIVE_SUMMARY_SHEET), summary);
  const SheetTable m_errors = append_table(take(ERRORS_SHEET), errors);
  const SheetTable m_join = join(m_boilers, m_summary, args, mapping);

  const std::vector<table::NamedSheet> master_sheets = {
      {std::string(BOILERS_SHEET), &m_boilers},
      {std::string(OPERATORS_SHEET), &m_operators},
      {std::string(EXECUTIVE_SUMMARY_SHEET), &m_summary},
      {std::string(JOIN_SHEET), &m_join},
      {std::string(ERRORS_SHEET), &m_errors}};
  try {
    table::check_workbook_limits(master_sheets);
  } catch (const Failure& f) {
    throw Failure(f.kind(), "the master '" + master_path + "' cannot take this run: " + f.what() +
                                ". Start a new master: move '" + master_path +
                                "' to another folder (or rename it), then export again");
  }
  table::write_workbook(text::path_from_utf8(master_path), master_sheets);

  text::print_line(counts(BOILERS_SHEET, boilers));
  text::print_line(counts(OPERATORS_SHEET, operators));
  text::print_line(counts(EXECUTIVE_SUMMARY_SHEET, summary));
  text::print_line(counts(JOIN_SHEET, run_join));
  text::print_line("Errors: " + std::to_string(batch.errors.size()) + " file(s) failed to parse");
  text::print_line("-> " + args.out);
  text::print_line("-> " + master_path + " (master file - now " +
                   std::to_string(m_boilers.rows.size()) +
                   " boiler rows accumulated across all runs)");
}

}  // namespace quillmere::pipeline
