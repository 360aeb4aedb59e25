// The master workbook's file: where it really is, whether an export may replace it, its
// lock, and the copies kept of its earlier versions. Used by export and restore.
#pragma once

#include <cstddef>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/files.hpp"
#include "host/platform.hpp"
#include "table/progress.hpp"

namespace quillmere::pipeline::detail {

/// The file a master path stands for: a symbolic link's target, else the path itself.
/// Fails with WorkbookWriteError, before anything is read or written, when the path is a
/// link that leads nowhere, is not a file (a folder, a FIFO), is read-only, or is open in a
/// spreadsheet application (its lock file "~$NAME" or ".~lock.NAME#" stands beside it); each
/// message says what to do. `shown` is the path as the user gave it.
std::filesystem::path writable_master(const std::filesystem::path& master,
                                      const std::string& shown);

/// Takes the lock file beside `master` that one export at a time holds, waiting up to 15
/// seconds for another holder. Fails with OSError when it does not come free. While it
/// waits, `waiting` is told the whole seconds waited of the 15 (0 at once, then each second,
/// and 15 of 15 once the lock is taken); what it throws (a stop) ends the wait.
host::FileLock lock_master(const std::filesystem::path& master, const std::string& shown,
                           const table::Progress& waiting = {});

/// Fails with WorkbookWriteError when the master at `master` is no longer the version `read`
/// (nothing: none stood there) that this run read: another program saved it meanwhile, and
/// replacing it would lose that save. The message says so, that nothing was replaced, what
/// else `left` (when not empty), and to run the `command` ("export", "restore") again.
void check_unchanged(const std::filesystem::path& master,
                     const std::optional<host::FileVersion>& read, const std::string& shown,
                     std::string_view command, std::string_view left);

/// The note for a master that has other names (hard links) when it was `read`: a replaced
/// master is a new file, and the other names keep the old one. Nothing for a single name.
std::optional<std::string> other_names_note(const std::optional<host::FileVersion>& read,
                                            const std::string& shown);

/// The folder of the copies of a master's earlier versions, beside it:
/// "out/master_boiler_data.xlsx" gives "out/master_boiler_data_history".
std::filesystem::path history_folder_for(const std::filesystem::path& master);

/// The master that a copy in a history folder was kept from, or nothing when the copy does
/// not stand in such a folder.
std::optional<std::filesystem::path> master_of_history_copy(const std::filesystem::path& copy);

/// A copy of a master in its history folder.
struct KeptCopy {
  std::filesystem::path path;
  bool made = false;  ///< false when the newest copy already held these bytes
};

/// The local date and time that names a kept copy; tests give a fixed one.
using LocalClock = std::function<std::tm()>;

/// Copies `master` into its history folder (made if needed) as
/// "{stem}_{NNNN}_{YYYY-MM-DD_HHMMSS}{ext}": NNNN one more than the newest copy's number
/// (0001 in a new folder, or after copies kept without numbers), the date and time local, as
/// `clock` gives them; unless the newest copy there holds the same bytes (an export that
/// failed or was stopped after keeping it), which is given instead. Fails with OSError when
/// it cannot.
KeptCopy keep_in_history(const std::filesystem::path& master,
                         const LocalClock& clock = platform::local_time_now);

/// The copies in `master`'s history folder, oldest first: by their numbers, which only grow
/// (the local time in their names goes back an hour when daylight saving time ends); copies
/// kept before there were numbers ("{stem}_{YYYY-MM-DD_HHMMSS}{ext}", then "_2", "_3", ...
/// within one second) come first, by their date and time, then that number. Files of other
/// names are no copies, and are neither listed nor pruned.
std::vector<std::filesystem::path> history_copies(const std::filesystem::path& master);

/// When `copy`, a copy in `master`'s history, was kept, from its name, in local time:
/// "master_boiler_data_0003_2026-12-19_140211.xlsx" (or, named before the numbers,
/// "master_boiler_data_2026-12-19_140211_2.xlsx") gives "2026-12-19 14:02:11". Nothing for
/// a name that no copy has.
std::optional<std::string> kept_at(const std::filesystem::path& copy,
                                   const std::filesystem::path& master);

/// Removes the oldest copies of `master`'s history folder until `kept` remain.
void prune_history(const std::filesystem::path& master, std::size_t kept);

}  // namespace quillmere::pipeline::detail
