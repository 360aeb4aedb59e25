// Test fixtures: workbook packages written from inline XML, so that a test shows the sheet
// next to its assertions.
//
//     const Book book{{{"Boilers", R"(<row r="1"><c r="A1" t="inlineStr">...</c></row>)"}}};
//     auto path = write_zip(dir.path() / "b.xlsx", book_files(book));
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ooxml/names.hpp"
#include "tests/support/docx_builder.hpp"

namespace quillmere::test {

/// The namespaces a hand-written workbook is written in: SpreadsheetML, the relationship
/// attributes and types, and the relationships parts (transitional).
inline const std::string SPREADSHEET_NS{ooxml::SPREADSHEET.transitional};
inline const std::string RELATIONSHIPS_NS{ooxml::RELATIONSHIPS.transitional};
inline const std::string PACKAGE_RELATIONSHIPS_NS{ooxml::PACKAGE_RELATIONSHIPS.transitional};

/// The <styleSheet> content of a hand-written workbook; the index of each cell format (a
/// cell's s attribute) shows: 0 General, 1 a built-in date, 2 date and time, 3 a built-in
/// time, 4 elapsed hours, 5 a number with quoted "days", 6 a time with AM/PM, 7 colours in
/// brackets, 8 a number that a differential format redefines as a date, 9 month and year.
extern const std::string WORKBOOK_STYLES;

/// A hand-written workbook: sheets of <sheetData> content, shared string items, styles.
struct Book {
  using Sheets = std::vector<std::pair<std::string, std::string>>;  // name, <sheetData> content
  explicit Book(Sheets sheets_, std::string shared_strings_ = "")
      : sheets(std::move(sheets_)), shared_strings(std::move(shared_strings_)) {}

  Sheets sheets;
  std::string shared_strings;            // <si> items; no part when empty
  std::string styles = WORKBOOK_STYLES;  // <styleSheet> content
  std::string workbook_pr;               // attributes of <workbookPr>
};

/// A <Relationship> element of type `type` (a kind after RELATIONSHIPS_NS, e.g. "worksheet").
std::string relationship(const std::string& id, const std::string& type, const std::string& target);

/// The parts of `book`'s package: content types, package and workbook relationships, the
/// workbook, styles, shared strings (when it has any) and one part per sheet.
std::vector<PackageFile> book_files(const Book& book);

/// `files` with part `name` given `content` (added when absent), or removed when `content`
/// is nullopt.
std::vector<PackageFile> with_part(std::vector<PackageFile> files, const std::string& name,
                                   std::optional<std::string> content);

}  // namespace quillmere::test
