// The workbook writer's sheets are cut at their rows, so that an append to a workbook it
// wrote gives, part for part, the workbook it would write of the longer tables.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zip.h>

#include <string>
#include <vector>

#include "ooxml/kept_package.hpp"
#include "ooxml/zip_writer.hpp"
#include "table/detail/xlsx_parts.hpp"
#include "table/xlsx.hpp"
#include "tests/support/docx_builder.hpp"

namespace quillmere::table {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

const std::string& part(const std::vector<std::pair<std::string, std::string>>& parts,
                        const std::string& name) {
  for (const auto& [n, bytes] : parts) {
    if (n == name) return bytes;
  }
  static const std::string none = "<no part " + name + ">";
  return none;
}

SheetTable table_of(std::size_t rows, std::size_t width) {
  SheetTable t;
  t.columns = {"Source File", "Make", "Note"};
  for (std::size_t r = 0; r < rows; ++r) {
    t.rows.push_back(
        {"report_" + std::to_string(r) + ".docx", "Alder & Sons", std::string(width + r % 7, 'n')});
  }
  return t;
}

TEST(XlsxKeptSegments, AnAppendToAWrittenWorkbookGivesTheWorkbookOfTheLongerTables) {
  TempDir dir;
  const SheetTable no_columns;
  const std::vector<std::size_t> before = {40, 3};
  const std::vector<std::size_t> after = {55, 3};
  const auto sheets_of = [&](const std::vector<SheetTable>& tables) {
    return std::vector<NamedSheet>{
        {"Boilers", &tables[0]}, {"Operators", &tables[1]}, {"Empty", &no_columns}};
  };
  const std::vector<SheetTable> old_tables = {table_of(before[0], 12), table_of(before[1], 4)};
  const std::vector<SheetTable> new_tables = {table_of(after[0], 12), table_of(after[1], 4)};
  const fs::path master = dir.path() / "master.xlsx";
  const fs::path rewrite = dir.path() / "rewrite.xlsx";
  write_workbook(master, sheets_of(old_tables));
  write_workbook(rewrite, sheets_of(new_tables));

  const std::string sheet1 = detail::sheet_part_name(1);
  const std::string sheet2 = detail::sheet_part_name(2);
  const std::string empty = detail::sheet_part_name(3);
  const ooxml::Appendability found = ooxml::appendable(master, {sheet1, sheet2});
  ASSERT_TRUE(found) << found.why;
  // A sheet without columns has no rows to append to, and is not cut.
  EXPECT_EQ(ooxml::appendable(master, {empty}).refusal, ooxml::Refusal::NotSegmented);

  // The rewrite's sheets, at their cuts: the head up to and with <sheetData>, the rows
  // (the header's first), the tail from </sheetData>; the new rows are those past the old.
  const auto old_parts = test::zip_entries(master);
  const auto new_parts = test::zip_entries(rewrite);
  ooxml::AppendPlan plan;
  for (const std::string& name : {sheet1, sheet2}) {
    SCOPED_TRACE(name);
    const ooxml::KeptPart& kept = found.package.parts[found.package.find(name)];
    const std::string& old_xml = part(old_parts, name);
    const std::size_t head = kept.segments[0].inflated;
    const std::size_t rows = kept.segments[1].inflated;
    EXPECT_TRUE(old_xml.substr(0, head).ends_with("<sheetData>"));
    EXPECT_TRUE(old_xml.substr(head).starts_with("<row r=\"1\">"));
    EXPECT_TRUE(old_xml.substr(head + rows).starts_with("</sheetData><autoFilter ref=\""));
    const std::string& new_xml = part(new_parts, name);
    const std::size_t new_head = new_xml.find("<sheetData>") + 11;
    const std::size_t new_tail = new_xml.find("</sheetData>");
    ASSERT_EQ(new_xml.substr(new_head, rows), old_xml.substr(head, rows));
    plan.appended.push_back({name, new_xml.substr(0, new_head),
                             new_xml.substr(new_head + rows, new_tail - new_head - rows),
                             new_xml.substr(new_tail)});
  }
  for (const char* name : {"docProps/core.xml", "docProps/app.xml", "xl/workbook.xml"}) {
    plan.replaced.push_back({name, ooxml::deflate_part(part(new_parts, name))});
  }
  const fs::path appended = dir.path() / "appended.xlsx";
  ooxml::append_package(master, found.package, plan, appended, "master.xlsx", false);
  ooxml::check_appended(appended, plan, "master.xlsx", true);
  EXPECT_EQ(test::zip_entries(appended), new_parts);
  EXPECT_TRUE(ooxml::appendable(appended, {sheet1, sheet2}));
}

// The segments that the writer's own code makes of the longer tables, their rows from the
// old tables' end on (after a header alone too), make the append that gives the rewrite,
// part for part; a streamed sheet handing the new rows alone makes the same; with the
// header and every row they are the part.
TEST(XlsxKeptSegments, TheWritersSegmentsOfTheNewRowsAppendToTheRewrite) {
  TempDir dir;
  const std::vector<std::size_t> before = {1, 40, 0};
  const std::vector<SheetTable> old_tables = {table_of(before[0], 3), table_of(before[1], 12),
                                              table_of(before[2], 4)};
  std::vector<SheetTable> new_tables = {table_of(30, 3), table_of(55, 12), table_of(2, 4)};
  new_tables[1].rows[50][2] = " <a & b> _x0041_ ";  // escaped, kept blanks, an escape
  new_tables[1].rows[51] = {std::nullopt, std::nullopt, std::nullopt};  // written as no row
  const auto sheets_of = [](const std::vector<SheetTable>& tables) {
    return std::vector<NamedSheet>{
        {"Boilers", &tables[0]}, {"Operators", &tables[1]}, {"Errors", &tables[2]}};
  };
  const fs::path master = dir.path() / "master.xlsx";
  const fs::path rewrite = dir.path() / "rewrite.xlsx";
  write_workbook(master, sheets_of(old_tables));
  write_workbook(rewrite, sheets_of(new_tables));
  const auto new_parts = test::zip_entries(rewrite);
  const std::vector<NamedSheet> sheets = sheets_of(new_tables);
  ooxml::AppendPlan plan;
  std::vector<std::string> names;
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    const std::string name = detail::sheet_part_name(i + 1);
    SCOPED_TRACE(name);
    names.push_back(name);
    const SheetSegments whole = sheet_segments(sheets[i], i == 0);
    EXPECT_EQ(whole.head + whole.rows + whole.tail, part(new_parts, name));
    const SheetSegments added = sheet_segments(sheets[i], i == 0, before[i]);
    EXPECT_EQ(added.head, whole.head);
    EXPECT_EQ(added.tail, whole.tail);
    EXPECT_TRUE(added.rows.starts_with("<row r=\"" + std::to_string(before[i] + 2) + "\">"))
        << added.rows.substr(0, 20);
    // A streamed sheet of the same rows whose source hands only the new ones.
    StreamedSheet streamed;
    streamed.columns = new_tables[i].columns;
    streamed.rows = new_tables[i].rows.size();
    for (const auto& row : new_tables[i].rows) streamed.measure.add(row);
    streamed.source = [&](const RowSink& put) {
      for (std::size_t r = before[i]; r < new_tables[i].rows.size(); ++r) {
        put(new_tables[i].rows[r]);
      }
    };
    const SheetSegments from_stream =
        sheet_segments({sheets[i].name, &streamed}, i == 0, before[i]);
    EXPECT_EQ(from_stream.head + from_stream.rows + from_stream.tail,
              added.head + added.rows + added.tail);
    plan.appended.push_back({name, added.head, added.rows, added.tail});
  }
  for (const char* name : {"docProps/core.xml", "docProps/app.xml", "xl/workbook.xml"}) {
    plan.replaced.push_back({name, ooxml::deflate_part(part(new_parts, name))});
  }
  const ooxml::Appendability found = ooxml::appendable(master, names);
  ASSERT_TRUE(found) << found.why;
  const fs::path appended = dir.path() / "appended.xlsx";
  ooxml::append_package(master, found.package, plan, appended, "master.xlsx", false);
  ooxml::check_appended(appended, plan, "master.xlsx", true);
  EXPECT_EQ(test::zip_entries(appended), new_parts);
}

}  // namespace
}  // namespace quillmere::table

namespace quillmere::table {
namespace {

// A workbook carries an application's data item where Excel keeps such data: a custom XML
// part, its properties part and their relationships, named in the content types; the
// item reads back through the record, and an append gives the workbook a rewrite with
// the new item would.
TEST(XlsxDataItem, IsWrittenAsACustomXmlPartReadBackAndReplacedByAnAppend) {
  TempDir dir;
  const std::string schema = "urn:example:kept";
  const auto item_of = [&](std::string text) {
    return DataItem{schema, [schema, text] {
                      return "<?xml version=\"1.0\"?><kept xmlns=\"" + schema + "\">" + text +
                             "</kept>";
                    }};
  };
  const SheetTable before = table_of(30, 5);
  const SheetTable after = table_of(45, 5);
  const fs::path master = dir.path() / "master.xlsx";
  const fs::path rewrite = dir.path() / "rewrite.xlsx";
  const DataItem first = item_of("first");
  const DataItem second = item_of("second &amp; &lt;more&gt;");
  write_workbook(master, {{"Boilers", &before}}, {}, &first);
  write_workbook(rewrite, {{"Boilers", &after}}, {}, &second);

  const auto parts = test::zip_entries(master);
  EXPECT_EQ(part(parts, "customXml/item1.xml"), first.xml());
  EXPECT_THAT(part(parts, "customXml/itemProps1.xml"),
              testing::HasSubstr("<ds:schemaRef ds:uri=\"urn:example:kept\"/>"));
  EXPECT_THAT(part(parts, "customXml/_rels/item1.xml.rels"),
              testing::HasSubstr("relationships/customXmlProps\" Target=\"itemProps1.xml\""));
  EXPECT_THAT(part(parts, "xl/_rels/workbook.xml.rels"),
              testing::HasSubstr("relationships/customXml\" Target=\"../customXml/item1.xml\""));
  EXPECT_THAT(part(parts, "[Content_Types].xml"),
              testing::HasSubstr("<Override PartName=\"/customXml/itemProps1.xml\" "
                                 "ContentType=\"application/vnd.openxmlformats-officedocument."
                                 "customXmlProperties+xml\"/>"));

  const std::string sheet1 = detail::sheet_part_name(1);
  ooxml::Appendability found = ooxml::appendable(master, {sheet1});
  ASSERT_TRUE(found) << found.why;
  ASSERT_TRUE(holds_data_item(found.package));
  std::string why;
  EXPECT_EQ(read_data_item(master, found.package, 1 << 20, why), first.xml()) << why;
  EXPECT_FALSE(read_data_item(master, found.package, 10, why).has_value());
  EXPECT_THAT(why, testing::HasSubstr("more than the 10 it may"));

  append_workbook(master, found.package, {{"Boilers", &after}}, {before.rows.size()}, {}, &second);
  auto appended = test::zip_entries(master);
  auto rewritten = test::zip_entries(rewrite);
  for (auto* entries : {&appended, &rewritten}) {
    std::erase_if(*entries, [](const auto& p) { return p.first == "docProps/core.xml"; });
  }
  EXPECT_EQ(appended, rewritten);
  const ooxml::Appendability again = ooxml::appendable(master, {});
  ASSERT_TRUE(again) << again.why;
  EXPECT_EQ(read_data_item(master, again.package, 1 << 20, why), second.xml()) << why;

  // A workbook without an item: none to read, and none for an append to replace.
  const fs::path plain = dir.path() / "plain.xlsx";
  write_workbook(plain, {{"Boilers", &before}});
  const ooxml::Appendability none = ooxml::appendable(plain, {sheet1});
  ASSERT_TRUE(none) << none.why;
  EXPECT_FALSE(holds_data_item(none.package));
  EXPECT_FALSE(read_data_item(plain, none.package, 1 << 20, why).has_value());
  EXPECT_EQ(why, "the package has no part 'customXml/item1.xml'");
  EXPECT_THROW(append_workbook(plain, none.package, {{"Boilers", &after}}, {before.rows.size()}, {},
                               &second),
               std::logic_error);
}

}  // namespace
}  // namespace quillmere::table
