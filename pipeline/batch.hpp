// The batch a command runs over: the arguments the user gave, and the reports they name.
//
//     CommandArgs args{.input = "reports", .out = "out/discovery.csv"};
//     std::vector<std::filesystem::path> reports = resolve_paths(args.input);
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <vector>

#include "host/platform.hpp"

namespace quillmere::pipeline {

/// How many earlier versions of a master an export keeps in its history folder: ten exports
/// back, a week or two of daily work.
inline constexpr std::size_t DEFAULT_HISTORY_KEPT = 10;

/// What an export does with a report whose file name the master holds rows of already.
enum class ReportsInMaster {
  AddAgain,  ///< its rows go in once more, after the earlier ones
  LeaveOut,  ///< the report is left out of the run
  Replace,   ///< the master's rows of it, in the four sheets of rows, give way to the run's
};

/// The arguments of a command, each path spelt exactly as the user gave it: the commands'
/// lines and notes show them so.
struct CommandArgs {
  std::filesystem::path input;                   ///< a folder, or a file-name pattern
  std::filesystem::path out;                     ///< the output path
  std::optional<std::filesystem::path> mapping;  ///< export only: the mapping CSV, if any
  bool suggest = false;  ///< discovery only: suggest canonical names for likely variants
  /// Discovery only, with `suggest`: the user's synonym table; without it, "synonyms.csv"
  /// beside the discovery CSV when there is one.
  std::optional<std::filesystem::path> synonyms{};
  /// Export only: what becomes of the reports the master holds rows of already.
  ReportsInMaster in_master = ReportsInMaster::AddAgain;
  std::size_t history_kept = DEFAULT_HISTORY_KEPT;  ///< export only: earlier masters kept
  /// Discovery only: the threads that read the reports; every core the process may use
  /// unless a caller (a test holding one thread against several) says otherwise.
  std::size_t workers = platform::usable_cores();
};

/// The report paths of a batch, sorted by their text code point by code point. A folder
/// gives its *.docx and *.docm entries (not those of its subfolders); anything else is a
/// file-name pattern. Names beginning with "~$" (a word processor's owner files) are left
/// out. Each path keeps the folder part as the argument spelled it.
std::vector<std::filesystem::path> resolve_paths(const std::filesystem::path& input);

}  // namespace quillmere::pipeline
