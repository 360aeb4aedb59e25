// Reading back a CSV file that a person edited in a spreadsheet application and saved: the
// label mapping and the user's synonym table.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quillmere::pipeline::detail {

/// The separators a spreadsheet application saves CSV with: comma; semicolon where the
/// decimal separator is a comma (most of Europe); tab for "Text (tab delimited)".
inline constexpr char CSV_SEPARATORS[] = {',', ';', '\t'};

/// "comma", "semicolon" or "tab", as messages name a separator.
std::string separator_name(char separator);

/// What an edited CSV file is, as its messages name it.
struct EditedCsvKind {
  std::string_view name;   ///< "mapping file"
  std::string_view lists;  ///< what its lines list, for the size limit's message: "labels"
};

/// Fails with MappingFileError: "{kind.name} '{path}': {why}".
[[noreturn]] void fail_on_edited_csv(const EditedCsvKind& kind, const std::string& path,
                                     const std::string& why);

/// The text of the file, without a byte-order mark. Fails with MappingFileError when the file
/// is missing, a folder, larger than 64 MB, unreadable or not UTF-8 (saying how to save it
/// as UTF-8).
std::string read_edited_csv(const std::filesystem::path& file, const EditedCsvKind& kind);

}  // namespace quillmere::pipeline::detail
