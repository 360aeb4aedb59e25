/*
 * Loads a CSV file that the user has edited into a string of UTF-8 text, or throws a
 * MappingFileError that names the file and the reason. read_edited_csv goes from cheap checks on
 * the path and size to opening, reading and checking the text, and the first check that fails ends
 * it through fail_on_edited_csv. The string it returns is still unparsed.
 */
#include "pipeline/detail/edited_csv.hpp"

#include <cstdint>
#include <fstream>
#include <iterator>

#include "text/failure.hpp"
#include "text/text.hpp"

namespace quillmere::pipeline::detail {

namespace {

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

// Largest edited file read: a mapping lists labels, one a line, and real ones stay below
// 1 MB; a larger file is some other file chosen by mistake, and is refused before it is read.
constexpr std::uintmax_t MAX_EDITED_CSV_BYTES = std::uintmax_t{64} << 20;

}  // namespace

std::string separator_name(char separator) {
  switch (separator) {
    case ';':
      return "semicolon";
    case '\t':
      return "tab";
    // Every other character, not just ',', comes out as "comma".
    default:
      return "comma";
  }
}

void fail_on_edited_csv(const EditedCsvKind& kind, const std::string& path,
                        const std::string& why) {
  throw Failure(FailureKind::MappingFileError, std::string(kind.name) + " '" + path + "': " + why);
}

std::string read_edited_csv(const std::filesystem::path& file, const EditedCsvKind& kind) {
  const std::string path = text::path_to_utf8(file);  // as messages show it
  const auto fail = [&](const std::string& why) { fail_on_edited_csv(kind, path, why); };
  // Given an error code, these queries do not throw: a path that cannot be examined counts as
  // missing, and a size that cannot be had skips the limit and leaves the failure to the opening
  // below.
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) fail("no such file");
  if (std::filesystem::is_directory(file, ec)) fail("it is a folder, not a CSV file");
  // Exactly 67108864 bytes still pass; one more is refused.
  if (const std::uintmax_t size = std::filesystem::file_size(file, ec);
      !ec && size > MAX_EDITED_CSV_BYTES) {
    fail("it is " + std::to_string(size) + " bytes; a " + std::string(kind.name) + " lists " +
         std::string(kind.lists) + " and is at most " + std::to_string(MAX_EDITED_CSV_BYTES) +
         " bytes");
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) fail("cannot be opened for reading");
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) fail("cannot be read");
  // Left in, the mark's three bytes would become part of the first field.
  if (text::starts_with(content, BYTE_ORDER_MARK)) content.erase(0, BYTE_ORDER_MARK.size());
  if (!text::is_valid_utf8(content)) {
    fail(
        "it is not UTF-8 text. In the spreadsheet application, save it with \"Save As\" and "
        "the type \"CSV UTF-8 (comma delimited)\"; plain \"CSV\" uses the computer's local "
        "code page");
  }
  return content;
}

}  // namespace quillmere::pipeline::detail
