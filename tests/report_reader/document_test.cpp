#include "report_reader/document.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/docx_builder.hpp"
#include "text/failure.hpp"

namespace quillmere::report_reader {
namespace {

namespace fs = std::filesystem;
using test::cell;
using test::cell_xml;
using test::checkbox_para;
using test::para;
using test::row;
using test::table;
using test::TempDir;

// A document whose body is `body`, opened from a package written to a fresh folder.
class Fixture {
 public:
  explicit Fixture(const std::string& body, std::string_view styles = test::DEFAULT_STYLES)
      : doc_(Document::open(test::make_docx(dir_.path() / "f.docx", body, styles))) {}
  const Document& doc() const { return doc_; }

  Paragraph first_paragraph() const {
    for (const Block& b : iter_block_items(doc_)) {
      if (const auto* p = std::get_if<Paragraph>(&b)) return *p;
    }
    throw std::logic_error("no paragraph");
  }
  std::vector<Cell> first_row_cells() const {
    return dedup_row_cells(doc_.tables().at(0).rows().at(0));
  }
  Cell first_cell() const { return first_row_cells().at(0); }

 private:
  TempDir dir_;
  Document doc_;
};

std::string run(std::string_view inner) {
  return "<w:r>" + std::string(inner) + "</w:r>";
}
std::string t(std::string_view s) {
  return run("<w:t>" + std::string(s) + "</w:t>");
}

TEST(ParagraphText, IsWhatTheDocumentShows) {
  const std::string checkbox_sdt =
      R"(<w:sdt><w:sdtPr><w14:checkbox><w14:checked w14:val="1"/></w14:checkbox></w:sdtPr>)"
      R"(<w:sdtContent>)" +
      t("\xE2\x98\x92") + "</w:sdtContent></w:sdt>";
  const struct {
    const char* name;
    std::string inner;
    std::string text;
  } cases[] = {
      {"runs joined", t("Boi") + t("ler 1"), "Boiler 1"},
      {"tab, ptab, cr, br, hyphen",
       run(R"(<w:t>a</w:t><w:tab/><w:t>b</w:t><w:ptab w:relativeTo="margin" w:alignment="right" w:leader="none"/><w:cr/><w:br/><w:br w:type="textWrapping"/><w:noBreakHyphen/>)"),
       "a\tb\t\n\n\n-"},
      {"page and column breaks add nothing",
       run(R"(<w:t>a</w:t><w:br w:type="page"/><w:br w:type="column"/><w:t>b</w:t>)"), "ab"},
      {"sym, field codes and deleted text add nothing",
       run(R"(<w:sym w:font="Wingdings" w:char="F0FC"/><w:instrText>PAGE</w:instrText><w:delText>gone</w:delText>)") +
           t("x"),
       "x"},
      {"hyperlink", "<w:hyperlink r:id=\"rId9\">" + t("link") + "</w:hyperlink>", "link"},
      {"filled content control",
       "<w:sdt><w:sdtPr><w:id w:val=\"3\"/></w:sdtPr><w:sdtContent>" + t("Acme Mill") +
           "</w:sdtContent></w:sdt>",
       "Acme Mill"},
      {"content control inside a hyperlink inside an insertion",
       "<w:ins w:id=\"1\" w:author=\"A\"><w:hyperlink><w:sdt><w:sdtContent>" + t("deep") +
           "</w:sdtContent></w:sdt></w:hyperlink></w:ins>",
       "deep"},
      {"smart tag, custom XML, simple field, moveTo, dir, bdo",
       "<w:smartTag w:element=\"place\">" + t("a") + "</w:smartTag><w:customXml w:element=\"x\">" +
           t("b") + "</w:customXml><w:fldSimple w:instr=\"PAGE\">" + t("c") +
           "</w:fldSimple><w:moveTo w:id=\"2\">" + t("d") + "</w:moveTo><w:dir w:val=\"rtl\">" +
           t("e") + "</w:dir><w:bdo w:val=\"ltr\">" + t("f") + "</w:bdo>",
       "abcdef"},
      {"deletion and moveFrom add nothing",
       "<w:del w:id=\"1\"><w:r><w:delText>old</w:delText></w:r></w:del><w:moveFrom>" + t("away") +
           "</w:moveFrom>" + t("new"),
       "new"},
      {"checkbox glyph never becomes text", checkbox_sdt + t(" Yes"), " Yes"},
      {"a control showing its placeholder adds nothing",
       "<w:sdt><w:sdtPr><w:showingPlcHdr/></w:sdtPr><w:sdtContent>" +
           t("Click here to enter text.") + "</w:sdtContent></w:sdt>",
       ""},
      {"a control without content adds nothing", "<w:sdt><w:sdtPr/></w:sdt>" + t("x"), "x"},
      {"unknown wrappers add nothing", "<w:oMath>" + t("m") + "</w:oMath>" + t("y"), "y"},
      {"entities and character references", t("a &amp; b &#x2264; c &lt;d&gt;"),
       "a & b \xE2\x89\xA4 c <d>"},
  };
  for (const auto& c : cases) {
    Fixture f("<w:p>" + c.inner + "</w:p>");
    EXPECT_EQ(f.first_paragraph().text(), c.text) << c.name;
  }
}

TEST(BlockWalk, GivesBodyParagraphsAndTablesOnly) {
  Fixture f(para("first") + "<w:sdt><w:sdtContent>" + table({row({cell("hidden")})}) +
            para("hidden p") + "</w:sdtContent></w:sdt>" +
            R"(<w:bookmarkStart w:id="0" w:name="b"/>)" + table({row({cell("T")})}));
  const std::vector<Block> blocks = iter_block_items(f.doc());
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(std::get<Paragraph>(blocks[0]).text(), "first");
  const Table& tbl = std::get<Table>(blocks[1]);
  EXPECT_EQ(dedup_row_cells(tbl.rows().at(0)).at(0).text(), "T");
  EXPECT_EQ(f.doc().tables().size(), 1u);
}

TEST(RowCells, ArePhysicalCellsThroughContentControls) {
  const std::string nested_table = table({row({cell("inner1"), cell("inner2")})});
  const struct {
    const char* name;
    std::string row_xml;
    std::vector<std::string> texts;
  } cases[] = {
      {"cell, control of two cells, cell",
       row({cell("a"), "<w:sdt><w:sdtContent>" + cell("b") + cell("c") + "</w:sdtContent></w:sdt>",
            cell("d")}),
       {"a", "b", "c", "d"}},
      {"nested controls",
       row({"<w:sdt><w:sdtContent><w:sdt><w:sdtPr/><w:sdtContent>" + cell("x") +
                "</w:sdtContent></w:sdt></w:sdtContent></w:sdt>",
            cell("y")}),
       {"x", "y"}},
      {"control without content gives nothing",
       row({"<w:sdt><w:sdtPr><w:id w:val=\"1\"/></w:sdtPr></w:sdt>", cell("z")}),
       {"z"}},
      {"cells in custom XML are not collected",
       row({"<w:customXml w:element=\"c\">" + cell("hidden") + "</w:customXml>", cell("v")}),
       {"v"}},
      {"row properties only", "<w:tr><w:trPr><w:trHeight w:val=\"300\"/></w:trPr></w:tr>", {}},
      {"nested table contributes no cells and no text",
       row({cell_xml(para("outer") + nested_table + "<w:p/>"), cell("next")}),
       {"outer\n", "next"}},
      {"vertical merge continuation reads empty",
       row({cell("", "<w:vMerge/>"), cell("w", "<w:gridSpan w:val=\"2\"/>")}),
       {"", "w"}},
  };
  for (const auto& c : cases) {
    Fixture f(table({c.row_xml}));
    std::vector<std::string> texts;
    for (const Cell& cl : f.first_row_cells()) texts.push_back(cl.text());
    EXPECT_EQ(texts, c.texts) << c.name;
  }
}

TEST(CellText, JoinsParagraphsByLineFeedsUntrimmed) {
  Fixture f(table({row({cell_xml(para(" A") + "<w:p/>" + para("B ")), cell_xml("")})}));
  EXPECT_EQ(f.first_cell().text(), " A\n\nB ");
  EXPECT_EQ(cell_value_with_checkboxes(f.first_cell()), "A\n\nB");
  // A cell without any paragraph reads as empty text.
  Fixture g(table({row({"<w:tc><w:tcPr/></w:tc>"})}));
  EXPECT_EQ(g.first_cell().text(), "");
  EXPECT_TRUE(g.first_cell().paragraphs().empty());
}

TEST(CheckboxValue, GivesTheCheckedOptions) {
  const std::string glyph_only =
      R"(<w:p><w:sdt><w:sdtPr><w14:checkbox><w14:checked w14:val="1"/></w14:checkbox></w:sdtPr>)"
      R"(<w:sdtContent><w:r><w:t>X</w:t></w:r></w:sdtContent></w:sdt></w:p>)";
  const auto with_val = [](const char* val) {
    return std::string(R"(<w:p><w:sdt><w:sdtPr><w14:checkbox><w14:checked w14:val=")") + val +
           R"("/></w14:checkbox></w:sdtPr><w:sdtContent><w:r><w:t>X</w:t></w:r></w:sdtContent></w:sdt><w:r><w:t>Gas</w:t></w:r></w:p>)";
  };
  const std::string two_in_one =
      "<w:p>" + checkbox_para("Yes", true).substr(5, checkbox_para("Yes", true).size() - 11) +
      checkbox_para("No", false).substr(5, checkbox_para("No", false).size() - 11) + "</w:p>";
  const struct {
    const char* name;
    std::string paragraphs;
    std::string value;
  } cases[] = {
      {"one of two checked", checkbox_para("Yes", true) + checkbox_para("No", false), "Yes"},
      {"both checked", checkbox_para("Yes", true) + checkbox_para("No", true), "Yes; No"},
      {"none checked", checkbox_para("Yes", false) + checkbox_para("No", false), ""},
      {"caption above the options is left out",
       para("Fuel:") + checkbox_para("Gas", false) + checkbox_para("Oil", true), "Oil"},
      {"a box without a label of its own is skipped", glyph_only + para("  plain text "),
       "plain text"},
      {"val true is not checked", with_val("true"), ""},
      {"val on is not checked", with_val("on"), ""},
      {"val 0 is not checked", with_val("0"), ""},
      {"val 1 is checked", with_val("1"), "Gas"},
      {"a paragraph with two boxes, one checked, is selected whole", two_in_one, "Yes No"},
      {"empty lines between options are skipped",
       checkbox_para("A", true) + "<w:p/>" + checkbox_para("B", true), "A; B"},
  };
  for (const auto& c : cases) {
    Fixture f(table({row({cell_xml(c.paragraphs)})}));
    EXPECT_EQ(cell_value_with_checkboxes(f.first_cell()), c.value) << c.name;
  }
}

TEST(CheckboxValue, OtherPrefixForTheSameNamespaceReadsAsPlainText) {
  const std::string p =
      R"(<w:p xmlns:x14="http://schemas.microsoft.com/office/word/2010/wordml"><w:sdt><w:sdtPr>)"
      R"(<x14:checkbox><x14:checked x14:val="1"/></x14:checkbox></w:sdtPr><w:sdtContent><w:r>)"
      R"(<w:t>X</w:t></w:r></w:sdtContent></w:sdt><w:r><w:t> Yes</w:t></w:r></w:p>)";
  Fixture f(table({row({cell_xml(p + para("No"))})}));
  // The glyph is still no text, but the options are not recognised as checkboxes.
  EXPECT_EQ(cell_value_with_checkboxes(f.first_cell()), "Yes\nNo");
}

TEST(GridSpan, ReadsTheWholeNumberOrFails) {
  const struct {
    const char* props;
    int span;  // 0: fails
  } cases[] = {
      {"", 1},
      {R"(<w:gridSpan w:val="3"/>)", 3},
      {R"(<w:gridSpan w:val="-2"/>)", -2},
      {R"(<w:gridSpan w:val="99999999999999999999"/>)", INT_MAX},
      {R"(<w:gridSpan w:val="2.5"/>)", 0},
      {R"(<w:gridSpan w:val="two"/>)", 0},
      {R"(<w:gridSpan w:val=""/>)", 0},
      {R"(<w:gridSpan/>)", 0},
  };
  for (const auto& c : cases) {
    Fixture f(table({row({cell("x", c.props)})}));
    if (c.span == 0) {
      try {
        f.first_cell().grid_span();
        ADD_FAILURE() << c.props << ": no failure";
      } catch (const Failure& e) {
        EXPECT_EQ(e.kind(), FailureKind::ValueError) << c.props;
      }
    } else {
      EXPECT_EQ(f.first_cell().grid_span(), c.span) << c.props;
    }
  }
  Fixture bare(table({row({"<w:tc><w:p/></w:tc>"})}));
  EXPECT_EQ(bare.first_cell().grid_span(), 1);
}

TEST(StyleName, FollowsStyleIdOrTheDefaultParagraphStyle) {
  const std::string styles =
      std::string(test::DEFAULT_STYLES) +
      R"(<w:style w:type="paragraph" w:styleId="Cap"><w:name w:val="Heading Boiler"/></w:style>)"
      R"(<w:style w:type="paragraph" w:styleId="NoName"/>)"
      R"(<w:style w:type="paragraph" w:styleId="Heading3"><w:name w:val="second with same id"/></w:style>)";
  const struct {
    const char* style_id;
    std::optional<std::string> name;
  } cases[] = {
      {"Heading3", "Heading 3"},  // stored as "heading 3"
      {"Heading2", "Heading 2"}, {"Title", "Title"},
      {"Cap", "Heading Boiler"}, {"", "Normal"},  // no pStyle: the default paragraph style
      {"Missing", "Normal"},                      // unknown id
      {"Strong", "Normal"},                       // a character style is no paragraph style
      {"NoName", std::nullopt},
  };
  for (const auto& c : cases) {
    Fixture f(para("x", c.style_id), styles);
    EXPECT_EQ(f.first_paragraph().style_name(), c.name) << c.style_id;
  }
  Fixture no_styles(para("x", "Heading3"), "");
  EXPECT_EQ(no_styles.first_paragraph().style_name(), std::nullopt);
  Fixture no_default(para("x"),
                     R"(<w:style w:type="paragraph" w:styleId="A"><w:name w:val="A"/></w:style>)");
  EXPECT_EQ(no_default.first_paragraph().style_name(), std::nullopt);
}

}  // namespace
}  // namespace quillmere::report_reader
