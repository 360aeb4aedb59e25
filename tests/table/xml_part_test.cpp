// XmlPart with its scanner against libxml2 alone: on every part, cut into pieces of every
// size, the reader must see the same nodes and the same failure. A part the scanner reads
// must be read to its end by the scanner; a part it declines is read by libxml2 from its
// start, with libxml2's words for any failure.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/xml_part_reading.hpp"
#include "ooxml/opc.hpp"
#include "table/detail/xlsx_read_context.hpp"
#include "tests/support/docx_builder.hpp"

namespace quillmere::table::detail {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

constexpr std::string_view MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

enum class Scanner { Reads, Declines };

struct Case {
  const char* what;
  std::string xml;
  Scanner scanner;
};

std::string reading(std::string_view xml, bool scan, std::size_t piece_bytes = 64 * 1024,
                    bool* scanned = nullptr) {
  XmlPartOptions options;
  options.scan = scan;
  if (piece_bytes < options.piece_bytes) {
    options.max_carry = fuzz::CARRY_IN_SMALL_PIECES * piece_bytes;
  }
  options.piece_bytes = piece_bytes;
  return fuzz::read_xml_part(xml, options, scanned);
}

std::string sheet(std::string_view body) {
  return "<worksheet xmlns=\"" + std::string(MAIN) + "\"><sheetData>" + std::string(body) +
         "</sheetData></worksheet>";
}

// The same reading at every piece size from one byte to the whole part, so that every token
// is cut at every place, and whether the scanner read the part through at the reader's size.
void expect_libxml2_reading(const Case& c) {
  SCOPED_TRACE(c.what);
  for (std::size_t piece = 1; piece <= c.xml.size() + 1; ++piece) {
    const std::string expected = reading(c.xml, false, piece);
    ASSERT_EQ(reading(c.xml, true, piece), expected) << "pieces of " << piece << " bytes";
  }
  bool scanned = false;
  const std::string whole = reading(c.xml, true, 64 * 1024, &scanned);
  EXPECT_EQ(scanned, c.scanner == Scanner::Reads) << whole;
  if (c.scanner == Scanner::Reads) {
    EXPECT_THAT(whole, ::testing::Not(HasSubstr("failure")));
  }
}

TEST(XmlPartScanner, ReadsEveryPartAsLibxml2ReadsIt) {
  const std::vector<Case> cases = {
      {"a sheet as spreadsheet programs write it",
       "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n" +
           sheet("<row r=\"1\" spans=\"1:2\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" s=\"3\">"
                 "<v>4.5</v></c></row><row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>x</t></is>"
                 "</c></row>"),
       Scanner::Reads},
      {"empty elements, written short and long, and with only a comment inside",
       sheet("<row r=\"1\"/><row r=\"2\"></row><row r=\"3\"><!-- none --></row><c/>"),
       Scanner::Reads},
      {"namespaces and prefixes rebound and restored",
       "<x:worksheet xmlns:x=\"" + std::string(MAIN) +
           "\" xmlns:r=\"urn:r\"><x:sheetData><x:row xmlns:x=\"urn:other\" x:a=\"1\"><x:c/>"
           "</x:row><x:row r:id=\"2\"/><row xmlns=\"" +
           std::string(MAIN) + "\"><c/></row></x:sheetData></x:worksheet>",
       Scanner::Reads},
      {"entities and character references in text and attributes",
       sheet("<c t=\"a &amp; b &lt;&gt;&quot;&apos; &#38;&#x26;&#65;\"><v>&amp;&lt;&gt;&quot;"
             "&apos;&#65;&#x42;&#x1F600;&#38;amp;</v></c>"),
       Scanner::Reads},
      {"attribute values normalised: tab, CR, LF and CRLF as one space, references kept",
       sheet("<c a=\"1\t2\n3\r4\r\n5\" b='&#9;&#10;&#13;' c=\"\"/>"), Scanner::Reads},
      {"line ends in text: CRLF and CR alone as a line feed",
       sheet("<c><v>a\r\nb\rc\n\r\r\nd</v></c>\r\n"), Scanner::Reads},
      {"text around comments and processing instructions is one text",
       sheet("<c><v>1<!-- x -->2<?pi data?>3</v></c>"), Scanner::Reads},
      {"multi-byte UTF-8 in text and values",
       sheet("<c v=\"\xE2\x82\xAC\">\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80</c>"), Scanner::Reads},
      {"white space inside tags and around the root",
       "\xEF\xBB\xBF<?xml version='1.0'?>\n<!-- c -->\n<r  a = \"1\"\n\tb='2' ><e\n/></r\n>\n",
       Scanner::Reads},
      {"the xml prefix", "<r xml:space=\"preserve\"><t xml:lang=\"en\">  </t></r>", Scanner::Reads},

      // Declined: libxml2 reads the part again from its start.
      {"a document type declaration", "<!DOCTYPE r [<!ENTITY e \"x\">]><r>&e;</r>",
       Scanner::Declines},
      {"\"<!DOCTYPE\" in a comment or a processing instruction before the root, which the "
       "reader refuses",
       "<?xml version=\"1.0\"?><!-- <!DOCTYPE x> --><?pi <!DOCTYPE?>" + sheet("<row/>"),
       Scanner::Declines},
      {"\"<!DOCTYPE\" in a comment after the root's start, which the reader reads",
       "<r><!-- <!DOCTYPE x> --></r>", Scanner::Reads},
      {"an unknown entity", sheet("<c><v>&nbsp;</v></c>"), Scanner::Declines},
      {"another encoding", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r a=\"\xE9\">\xE9</r>",
       Scanner::Declines},
      {"CDATA, read by libxml2", sheet("<c><v><![CDATA[1<2]]></v></c>"), Scanner::Declines},
      {"a part ending inside a tag", sheet("<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"B"),
       Scanner::Declines},
      {"a part ending inside a text", "<r><c><v>12", Scanner::Declines},
      {"malformed after nodes the reader had", sheet("<row r=\"1\"><c><v>1</v></c></row><row></c>"),
       Scanner::Declines},
      {"an unbound prefix", "<r><p:c/></r>", Scanner::Declines},
      {"an ampersand in a namespace name, which libxml2 names with \"&#38;\"",
       "<r xmlns=\"urn:a&amp;b\" xmlns:p=\"urn:&#38;\"><p:c/></r>", Scanner::Declines},
      {"a duplicate attribute", "<r><c a=\"1\" a=\"2\"/></r>", Scanner::Declines},
      {"invalid UTF-8 after some rows",
       sheet("<row r=\"1\"/><row r=\"2\"><c><v>\xC3(</v></c></row>"), Scanner::Declines},
      {"a control character", std::string("<r><v>a\x01</v></r>"), Scanner::Declines},
      {"a non-ASCII name, which libxml2 reads", "<r><\xC3\xA9l/></r>", Scanner::Declines},
      {"two roots", "<r/><s/>", Scanner::Declines},
      {"empty input", "", Scanner::Declines},
  };
  for (const Case& c : cases) expect_libxml2_reading(c);
}

// A few readings spelled out, so that both readers agreeing on something wrong shows too.
TEST(XmlPartScanner, GivesTheNodesAndFailuresTheReaderExpects) {
  const std::string ns = std::string("{").append(MAIN).append("}");
  EXPECT_EQ(reading(sheet("<row r=\"1\"/><c a=\"x\ty&#9;&amp;\"><v>a&lt;\r\nb</v></c>"), true),
            "start 0 " + ns + "worksheet main\nstart 1 " + ns + "sheetData main\nempty 2 " + ns +
                "row main {}r=\"1\"\nstart 2 " + ns + "c main {}a=\"x y\t&\"\nstart 3 " + ns +
                "v main\ntext \"a<\nb\"\nend 3 " + ns + "v main\nend 2 " + ns + "c main\nend 1 " +
                ns + "sheetData main\nend 0 " + ns + "worksheet main\n");
  EXPECT_EQ(reading("<r xmlns:p=\"urn:p\"><p:c p:a=\"1\"/></r>", true),
            "start 0 {}r\nempty 1 {urn:p}c {urn:p}a=\"1\"\nend 0 {}r\n");

  // Declined parts fail in libxml2's words, as they always have.
  EXPECT_EQ(reading("<!DOCTYPE r><r/>", true),
            "failure: cannot read workbook 'part.xlsx': " +
                XmlPart::document_type_text(fuzz::XML_PART_NAME) + "\n");
  EXPECT_THAT(reading("<r><v>&nbsp;</v></r>", true),
              HasSubstr("failure: cannot read workbook 'part.xlsx': malformed XML in "
                        "'xl/worksheets/sheet1.xml': line 1: Entity 'nbsp' not defined"));
  // The nodes read before the scanner declined are had once, and the failure follows them
  // (a start tag waits for the node after it, which tells whether it is empty).
  EXPECT_EQ(reading("<r><a/>\n<b></c></r>", true, 3),
            "start 0 {}r\nempty 1 {}a\ntext \"\n\"\nfailure: cannot read "
            "workbook 'part.xlsx': malformed XML in 'xl/worksheets/sheet1.xml': line 2: "
            "Opening and ending tag mismatch: b line 2 and c\n");
}

// A token longer than the carry the scanner keeps is left to libxml2, which reads it.
TEST(XmlPartScanner, DeclinesATokenPastItsCarry) {
  const std::string xml = sheet("<c><v>" + std::string(100, '7') + "</v></c>");
  XmlPartOptions options;
  options.piece_bytes = 16;
  options.max_carry = 32;
  bool scanned = true;
  const std::string got = fuzz::read_xml_part(xml, options, &scanned);
  EXPECT_FALSE(scanned);
  options.scan = false;
  EXPECT_EQ(got, fuzz::read_xml_part(xml, options));
  EXPECT_THAT(got, HasSubstr(std::string(100, '7')));
}

// The names of the entries of ZIP archive `zip`, from its central directory.
std::vector<std::string> entry_names(const std::string& zip) {
  std::vector<std::string> names;
  const auto u16 = [&](std::size_t at) {
    return static_cast<std::size_t>(static_cast<unsigned char>(zip[at])) |
           static_cast<std::size_t>(static_cast<unsigned char>(zip[at + 1])) << 8;
  };
  for (std::size_t at = zip.find("PK\x01\x02"); at != std::string::npos && at + 46 <= zip.size();
       at = zip.find("PK\x01\x02", at + 4)) {
    names.push_back(zip.substr(at + 46, u16(at + 28)));
  }
  return names;
}

// Every XML part of the real workbooks (and the master a spreadsheet program saved) reads
// the same both ways; the scanner reads the parts spreadsheet programs write through.
TEST(XmlPartScanner, ReadsTheRealWorkbooksPartsAsLibxml2ReadsThem) {
  std::vector<fs::path> books = {fs::path(QUILLMERE_SOURCE_DIR) / "tests" / "table" / "fixtures" /
                                 "master-resaved-by-libreoffice.xlsx"};
  const fs::path corpus = fs::path(QUILLMERE_CORPUS_DIR) / "real-xlsx";
  if (fs::is_directory(corpus)) {
    for (const auto& e : fs::directory_iterator(corpus)) books.push_back(e.path());
  }
  std::size_t parts = 0;
  std::size_t scanned_parts = 0;
  for (const fs::path& book : books) {
    SCOPED_TRACE(book.string());
    const std::string zip = test::read_file(book);
    const ReadLimits limits;
    ReadContext ctx("book", limits);
    std::optional<ooxml::opc::Package> package;
    try {
      package.emplace(zip, ctx.package_limits(), ctx.complain());
    } catch (const Failure&) {
      continue;  // not a package the reader opens: nothing of XML to compare
    }
    for (const std::string& name : entry_names(zip)) {
      if (!name.ends_with(".xml") && !name.ends_with(".rels")) continue;
      std::optional<std::string> xml;
      try {
        xml = package->read_part(name);
      } catch (const Failure&) {
        continue;
      }
      if (!xml) continue;
      SCOPED_TRACE(name);
      bool scanned = false;
      const std::string got = reading(*xml, true, 64 * 1024, &scanned);
      ASSERT_EQ(got, reading(*xml, false));
      ASSERT_EQ(reading(*xml, true, 7), reading(*xml, false, 7));
      ++parts;
      scanned_parts += scanned ? 1 : 0;
      if (book.filename() == "master-resaved-by-libreoffice.xlsx") {
        EXPECT_TRUE(scanned);
      }
    }
  }
  EXPECT_GT(parts, 0u);
  std::printf("the scanner read %zu of %zu parts through\n", scanned_parts, parts);
}

}  // namespace
}  // namespace quillmere::table::detail
