#include "tests/support/xlsx_builder.hpp"

#include <algorithm>

namespace quillmere::test {

const std::string WORKBOOK_STYLES =
    R"(<numFmts count="7">)"
    R"(<numFmt numFmtId="164" formatCode="yyyy\-mm\-dd\ hh:mm"/>)"
    R"(<numFmt numFmtId="165" formatCode="[h]:mm:ss"/>)"
    R"(<numFmt numFmtId="166" formatCode="0&quot; days&quot;"/>)"
    R"(<numFmt numFmtId="167" formatCode="h:mm AM/PM"/>)"
    R"(<numFmt numFmtId="168" formatCode="[Red]0.0;[Blue]\-0.0"/>)"
    R"(<numFmt numFmtId="169" formatCode="0.0"/>)"
    R"(<numFmt numFmtId="170" formatCode="mmm yyyy"/>)"
    R"(</numFmts>)"
    R"(<cellStyleXfs count="1"><xf numFmtId="14"/></cellStyleXfs>)"
    R"(<cellXfs count="10">)"
    R"(<xf numFmtId="0"/>)"    // 0 General
    R"(<xf numFmtId="14"/>)"   // 1 built-in date
    R"(<xf numFmtId="164"/>)"  // 2 date and time
    R"(<xf numFmtId="21"/>)"   // 3 built-in time h:mm:ss
    R"(<xf numFmtId="165"/>)"  // 4 elapsed hours
    R"(<xf numFmtId="166"/>)"  // 5 a number with quoted "days"
    R"(<xf numFmtId="167"/>)"  // 6 time with AM/PM
    R"(<xf numFmtId="168"/>)"  // 7 colours in brackets
    R"(<xf numFmtId="169"/>)"  // 8 a number, redefined as a date by a differential format
    R"(<xf numFmtId="170"/>)"  // 9 month and year
    R"(</cellXfs>)"
    R"(<dxfs count="1"><dxf><numFmt numFmtId="169" formatCode="yyyy"/></dxf></dxfs>)";

std::string relationship(const std::string& id, const std::string& type,
                         const std::string& target) {
  return R"(<Relationship Id=")" + id + R"(" Type=")" + RELATIONSHIPS_NS + "/" + type +
         R"(" Target=")" + target + R"("/>)";
}

std::vector<PackageFile> book_files(const Book& book) {
  std::string sheets;
  std::string rels;
  std::vector<PackageFile> parts;
  for (std::size_t i = 0; i < book.sheets.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    sheets += R"(<sheet name=")" + book.sheets[i].first + R"(" sheetId=")" + n + R"(" r:id="rId)" +
              n + R"("/>)";
    rels += relationship("rId" + n, "worksheet", "worksheets/sheet" + n + ".xml");
    parts.push_back({"xl/worksheets/sheet" + n + ".xml",
                     R"(<worksheet xmlns=")" + SPREADSHEET_NS + R"("><sheetData>)" +
                         book.sheets[i].second + "</sheetData></worksheet>"});
  }
  rels += relationship("rIdStyles", "styles", "styles.xml");
  if (!book.shared_strings.empty()) {
    rels += relationship("rIdStrings", "sharedStrings", "sharedStrings.xml");
  }

  std::vector<PackageFile> files = {
      {"[Content_Types].xml",
       R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
       R"(<Default Extension="xml" ContentType="application/xml"/></Types>)"},
      {"_rels/.rels", R"(<Relationships xmlns=")" + PACKAGE_RELATIONSHIPS_NS + R"(">)" +
                          relationship("rId1", "officeDocument", "xl/workbook.xml") +
                          "</Relationships>"},
      {"xl/workbook.xml", R"(<workbook xmlns=")" + SPREADSHEET_NS + R"(" xmlns:r=")" +
                              RELATIONSHIPS_NS + R"("><workbookPr )" + book.workbook_pr +
                              "/><sheets>" + sheets + "</sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels", R"(<Relationships xmlns=")" + PACKAGE_RELATIONSHIPS_NS +
                                         R"(">)" + rels + "</Relationships>"},
      {"xl/styles.xml",
       R"(<styleSheet xmlns=")" + SPREADSHEET_NS + R"(">)" + book.styles + "</styleSheet>"},
  };
  if (!book.shared_strings.empty()) {
    files.push_back({"xl/sharedStrings.xml", R"(<sst xmlns=")" + SPREADSHEET_NS + R"(">)" +
                                                 book.shared_strings + "</sst>"});
  }
  files.insert(files.end(), parts.begin(), parts.end());
  return files;
}

std::vector<PackageFile> with_part(std::vector<PackageFile> files, const std::string& name,
                                   std::optional<std::string> content) {
  const auto it = std::find_if(files.begin(), files.end(),
                               [&](const PackageFile& f) { return f.name == name; });
  if (it != files.end()) files.erase(it);
  if (content) files.push_back({name, *content});
  return files;
}

}  // namespace quillmere::test
