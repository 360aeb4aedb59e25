// The reports of a run that the master knows already, by the one thing it knows them by:
// their file name ("Source File"). What an export adds again, leaves out or replaces, and
// what it refuses to replace.
#pragma once

#include <cstddef>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/detail/master_index.hpp"
#include "table/records.hpp"

namespace quillmere::pipeline::detail {

/// Which sheets tell that the master holds a report: the three sheets of rows, or those and
/// the Errors sheet (a report that failed before is held by its error row alone).
enum class HeldBy { RowSheets, RowAndErrorSheets };

/// The file names of `paths` (as "Source File" holds them, made valid UTF-8) that the
/// master's sheets `held_by` hold, in batch order, each once.
std::vector<std::string> reports_in_master(const MasterIndex& master,
                                           const std::vector<std::filesystem::path>& paths,
                                           HeldBy held_by);

/// The same of a master known by its digest: the file names of `paths` that are among the
/// reports of its three sheets of rows (`held`, as MasterDigest keeps them).
std::vector<std::string> reports_in_master(const std::set<std::string, std::less<>>& held,
                                           const std::vector<std::filesystem::path>& paths);

/// What replacing did in one of the master's four sheets of rows.
struct ReplacedRows {
  std::string sheet;
  std::size_t removed = 0;           ///< the master's rows of the replaced reports
  std::size_t added = 0;             ///< this run's rows of them, appended after
  std::vector<std::string> reports;  ///< the replaced reports with rows in either, in run order
};

/// Marks as removed in `master` (the sheet `sheet`) every row whose "Source File" is one of
/// `reports`, and counts `run`'s rows of them. Its columns all stay, a column that only the
/// removed rows filled too: the user may have put it there. A row without "Source File"
/// stays; so does every row of a sheet without that column.
ReplacedRows remove_rows_of(SheetIndex& master, const TextPool& pool, std::string_view sheet,
                            const table::SheetTable& run, const std::vector<std::string>& reports);

/// The rows of `sheet` that have no "Source File" text (added or cleared by hand), which a
/// replacement cannot tell the report of and so leaves in place.
std::size_t rows_without_source_file(const SheetIndex& sheet, const TextPool& pool);

/// Fails with WorkbookWriteError, before any report is read, when two of `paths` share a file
/// name: the master would not know which of them a row came from. The message lists them
/// and ends "; `remedy`".
void refuse_one_name_twice(const std::vector<std::filesystem::path>& paths,
                           const std::string& remedy);

/// Fails with WorkbookWriteError when a report of `reports` names, in the run's tables
/// `run`, another factory than the master's rows of its name do in `held` (the master's
/// sheets in order, the first naming a report counting; Factory Name or Factory ID differ
/// where both are filled, blanks around them aside): its rows would replace another
/// factory's report of the same name. The message lists them and ends "; `remedy`".
void refuse_another_factory(const std::vector<const SheetIndex*>& held, const TextPool& pool,
                            const std::vector<const table::SheetTable*>& run,
                            const std::vector<std::string>& reports, const std::string& remedy);

/// The files of `paths` that are the same file more than once (one name and equal bytes in
/// two folders: a report copied into two input folders that one pattern reads), each group
/// in batch order, the groups in the order of their first file. A file that cannot be read
/// is in no group.
std::vector<std::vector<std::filesystem::path>> copies_in_run(
    const std::vector<std::filesystem::path>& paths);

}  // namespace quillmere::pipeline::detail
