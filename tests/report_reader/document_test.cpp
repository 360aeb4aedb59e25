/*
 * Checks what the reader makes of Word markup: paragraph text, body blocks, the cells of a row,
 * checkbox values, form fields, grid spans and style names. Each case is a piece of XML that
 * Fixture writes into a real package in a temporary folder and opens again, so the tests go
 * through the same Document::open as a file on disk. The result is then read from the first
 * paragraph or from the first row of the first table. Most tests are a table of named cases and a
 * loop, and the name printed with a failure tells which case it was.
 */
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
  // `body` goes into the package as raw markup, so a case must supply well-formed XML and do its
  // own escaping.
  explicit Fixture(const std::string& body, std::string_view styles = test::DEFAULT_STYLES)
      : doc_(Document::open(test::make_docx(dir_.path() / "f.docx", body, styles))) {}
  const Document& doc() const { return doc_; }

  // Finds only a paragraph that iter_block_items gives, so one inside a table or a content control
  // around blocks is not seen. Throwing when there is none keeps a broken case from passing as
  // empty text.
  Paragraph first_paragraph() const {
    for (const Block& b : iter_block_items(doc_)) {
      if (const auto* p = std::get_if<Paragraph>(&b)) return *p;
    }
    throw std::logic_error("no paragraph");
  }
  // Fails with an exception if the document has no table or the table no row, since at() checks
  // its index.
  std::vector<Cell> first_row_cells() const {
    return dedup_row_cells(doc_.tables().at(0).rows().at(0));
  }
  Cell first_cell() const { return first_row_cells().at(0); }

 private:
  // Must stay declared before doc_: members are initialised in this order, and doc_ is opened from
  // a file written into this folder. They are destroyed in reverse, so the document goes before
  // its folder.
  TempDir dir_;
  Document doc_;
};

std::string run(std::string_view inner) {
  return "<w:r>" + std::string(inner) + "</w:r>";
}
// The text is not escaped, which lets a case write entities such as "&amp;" itself. A bare "&" or
// "<" would break the XML.
std::string t(std::string_view s) {
  return run("<w:t>" + std::string(s) + "</w:t>");
}

// Wrappers that only mark text, such as links, insertions and smart tags, are read through.
// Deleted or moved-away text, placeholders and unknown wrappers add nothing.
TEST(ParagraphText, IsWhatTheDocumentShows) {
  // A content control whose only content is the box glyph. The case that uses it expects the label
  // after it and no glyph.
  const std::string checkbox_sdt =
      R"(<w:sdt><w:sdtPr><w14:checkbox><w14:checked w14:val="1"/></w14:checkbox></w:sdtPr>)"
      R"(<w:sdtContent>)" +
      t("\xE2\x98\x92") + "</w:sdtContent></w:sdt>";
  // In the break case, "a", a tab, "b" and a ptab give "a\tb\t", then w:cr, w:br and a
  // textWrapping w:br give one line feed each, and the non-breaking hyphen ends the text as a
  // plain "-". Page and column breaks give nothing, not even a space, so "a" and "b" meet as "ab".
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

// A content control directly in the body hides the table and the paragraph it holds, and a
// bookmark is no block, so two blocks remain of the markup.
TEST(BlockWalk, GivesBodyParagraphsAndTablesOnly) {
  Fixture f(para("first") + "<w:sdt><w:sdtContent>" + table({row({cell("hidden")})}) +
            para("hidden p") + "</w:sdtContent></w:sdt>" +
            R"(<w:bookmarkStart w:id="0" w:name="b"/>)" + table({row({cell("T")})}));
  const std::vector<Block> blocks = iter_block_items(f.doc());
  // Stops the test here if the count is wrong, because the next lines index into the list.
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(std::get<Paragraph>(blocks[0]).text(), "first");
  const Table& tbl = std::get<Table>(blocks[1]);
  EXPECT_EQ(dedup_row_cells(tbl.rows().at(0)).at(0).text(), "T");
  // The document's own table list leaves out the table inside the content control too, so the two
  // ways to reach tables agree.
  EXPECT_EQ(f.doc().tables().size(), 1u);
}

// Content controls are looked through at any depth shown here, but a custom XML wrapper hides its
// cells, although the same wrapper lets text through inside a paragraph.
TEST(RowCells, ArePhysicalCellsThroughContentControls) {
  const std::string nested_table = table({row({cell("inner1"), cell("inner2")})});
  // In the nested table case the first cell reads "outer\n": the paragraph "outer", nothing for
  // the inner table, and a line feed before the empty last paragraph. A cell spanning two grid
  // columns is listed once, and a cell that continues a vertical merge is listed with empty text,
  // not with the text from above.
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
  // Three paragraphs, " A", an empty one and "B ", are joined by two line feeds, so the empty one
  // shows as a blank line.
  Fixture f(table({row({cell_xml(para(" A") + "<w:p/>" + para("B ")), cell_xml("")})}));
  EXPECT_EQ(f.first_cell().text(), " A\n\nB ");
  // Without checkboxes the value is the cell's text with its outer blanks trimmed; the blank line
  // inside stays.
  EXPECT_EQ(cell_value_with_checkboxes(f.first_cell()), "A\n\nB");
  // A cell without any paragraph reads as empty text.
  Fixture g(table({row({"<w:tc><w:tcPr/></w:tc>"})}));
  EXPECT_EQ(g.first_cell().text(), "");
  EXPECT_TRUE(g.first_cell().paragraphs().empty());
}

// As soon as a cell has a labelled box, its value consists of the checked paragraphs only, joined
// by "; ". With none checked it is empty and does not fall back to the plain text.
TEST(CheckboxValue, GivesTheCheckedOptions) {
  // A checked box with nothing beside it. It offers no option to name, so the case that uses it
  // gets the cell's plain text instead.
  const std::string glyph_only =
      R"(<w:p><w:sdt><w:sdtPr><w14:checkbox><w14:checked w14:val="1"/></w14:checkbox></w:sdtPr>)"
      R"(<w:sdtContent><w:r><w:t>X</w:t></w:r></w:sdtContent></w:sdt></w:p>)";
  // Only the value "1" counts as checked for this kind of box; "true" and "on" do not. Legacy
  // boxes differ: they accept "true" as well.
  const auto with_val = [](const char* val) {
    return std::string(R"(<w:p><w:sdt><w:sdtPr><w14:checkbox><w14:checked w14:val=")") + val +
           R"("/></w14:checkbox></w:sdtPr><w:sdtContent><w:r><w:t>X</w:t></w:r></w:sdtContent></w:sdt><w:r><w:t>Gas</w:t></w:r></w:p>)";
  };
  // Puts two options into one paragraph by cutting off the outer tags: 5 characters for "<w:p>" at
  // the front and 6 for "</w:p>" at the end, 11 in all. This holds only while checkbox_para
  // returns a paragraph whose opening tag has no attributes.
  const std::string two_in_one =
      "<w:p>" + checkbox_para("Yes", true).substr(5, checkbox_para("Yes", true).size() - 11) +
      checkbox_para("No", false).substr(5, checkbox_para("No", false).size() - 11) + "</w:p>";
  // Selection works by paragraph, so the two boxes in one paragraph give "Yes No" although only
  // "Yes" is checked. A caption has no box and is left out: with Gas unchecked and Oil checked
  // under "Fuel:", the value is "Oil".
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

// The prefix x14 is bound to the namespace that w14 usually stands for, yet the box is not
// recognised: the reader goes by the prefix as written.
TEST(CheckboxValue, OtherPrefixForTheSameNamespaceReadsAsPlainText) {
  // The paragraph added after this one has no box. It shows up in the value only because the cell
  // is read as plain text.
  const std::string p =
      R"(<w:p xmlns:x14="http://schemas.microsoft.com/office/word/2010/wordml"><w:sdt><w:sdtPr>)"
      R"(<x14:checkbox><x14:checked x14:val="1"/></x14:checkbox></w:sdtPr><w:sdtContent><w:r>)"
      R"(<w:t>X</w:t></w:r></w:sdtContent></w:sdt><w:r><w:t> Yes</w:t></w:r></w:p>)";
  Fixture f(table({row({cell_xml(p + para("No"))})}));
  // The glyph is still no text, but the options are not recognised as checkboxes.
  EXPECT_EQ(cell_value_with_checkboxes(f.first_cell()), "Yes\nNo");
}

// The runs of a complex field as word processors write them: a begin carrying `begin_inner`
// (a form field's w:ffData), the instruction, then a separate and `result_runs`, then the end.
std::string field(std::string_view begin_inner, std::string_view instruction,
                  std::string_view result_runs = "") {
  // The parts must come in this order, since what a run shows depends on whether it stands before
  // or after the separator. `result_runs` must be whole runs, because it is placed between runs
  // and not inside one.
  return run("<w:fldChar w:fldCharType=\"begin\">" + std::string(begin_inner) + "</w:fldChar>") +
         run("<w:instrText xml:space=\"preserve\">" + std::string(instruction) + "</w:instrText>") +
         run(R"(<w:fldChar w:fldCharType="separate"/>)") + std::string(result_runs) +
         run(R"(<w:fldChar w:fldCharType="end"/>)");
}

// A legacy check box whose w:checkBox holds `state` (its w:default and w:checked).
std::string legacy_box(std::string_view state) {
  // `state` is raw markup and may be empty, which gives a box with neither a default nor a checked
  // state. The blanks around the instruction are part of the test: the reader has to cope with
  // them.
  return field("<w:ffData><w:name w:val=\"Check1\"/><w:enabled/><w:checkBox><w:sizeAuto/>" +
                   std::string(state) + "</w:checkBox></w:ffData>",
               " FORMCHECKBOX ");
}

// A paragraph of a legacy check box and its label.
std::string legacy_box_para(std::string_view state, std::string_view label) {
  // Each call makes a paragraph of its own and therefore a separate option in the cell's value.
  return "<w:p>" + legacy_box(state) + t(label) + "</w:p>";
}

constexpr std::string_view CHECKED_BY_DEFAULT = R"(<w:default w:val="1"/>)";
constexpr std::string_view UNCHECKED_BY_DEFAULT = R"(<w:default w:val="0"/>)";

// Legacy boxes follow the same rules as content control boxes and may be mixed with them in one
// cell. What differs is how the state is found: w:checked decides if present, w:default otherwise,
// and a box with neither is unchecked.
TEST(LegacyFormFields, CheckBoxesAreCheckboxOptions) {
  // An unchecked box of the newer kind. Beside a checked legacy box in one paragraph, it shows
  // that one checked box of either kind is enough to select the paragraph.
  const std::string w14_box =
      R"(<w:sdt><w:sdtPr><w14:checkbox><w14:checked w14:val="0"/></w14:checkbox></w:sdtPr>)"
      R"(<w:sdtContent><w:r><w:t>X</w:t></w:r></w:sdtContent></w:sdt>)";
  // A w:checked without a value means checked, and "0" or "false" overrides a default of "1". In
  // the mixed paragraph, " Yes " and " No" are joined and trimmed at the ends only, hence the two
  // blanks in "Yes  No". A box inside a deletion is not seen at all, so that cell has no options
  // and reads as the plain text "Yes\nNo".
  const struct {
    const char* name;
    std::string paragraphs;
    std::string value;
  } cases[] = {
      {"checked and unchecked by w:default",
       legacy_box_para(CHECKED_BY_DEFAULT, " Yes") + legacy_box_para(UNCHECKED_BY_DEFAULT, " No"),
       "Yes"},
      {"a bare w:checked checks a box unchecked by default",
       legacy_box_para(R"(<w:default w:val="0"/><w:checked/>)", "Yes") +
           legacy_box_para(UNCHECKED_BY_DEFAULT, "No"),
       "Yes"},
      {"w:checked w:val=\"0\" unchecks a box checked by default",
       legacy_box_para(R"(<w:default w:val="1"/><w:checked w:val="0"/>)", "Yes") +
           legacy_box_para(R"(<w:checked w:val="1"/>)", "No"),
       "No"},
      {"w:checked w:val=\"false\" and \"true\"",
       legacy_box_para(R"(<w:checked w:val="false"/>)", "Yes") +
           legacy_box_para(R"(<w:checked w:val="true"/>)", "No"),
       "No"},
      {"a box without w:default or w:checked is unchecked",
       legacy_box_para("", "Yes") + legacy_box_para(CHECKED_BY_DEFAULT, "No"), "No"},
      {"none checked", legacy_box_para("", "Yes") + legacy_box_para(UNCHECKED_BY_DEFAULT, "No"),
       ""},
      {"a caption above two options is left out",
       para("Fuel:") + legacy_box_para(UNCHECKED_BY_DEFAULT, " Gas") +
           legacy_box_para(CHECKED_BY_DEFAULT, " Oil"),
       "Oil"},
      {"both kinds of checkbox in one cell",
       checkbox_para("Gas", true) + legacy_box_para(UNCHECKED_BY_DEFAULT, "Oil") +
           legacy_box_para(CHECKED_BY_DEFAULT, "Coal"),
       "Gas; Coal"},
      {"both kinds in one paragraph, one checked: the paragraph is selected whole",
       "<w:p>" + w14_box + t(" Yes ") + legacy_box(CHECKED_BY_DEFAULT) + t(" No") + "</w:p>",
       "Yes  No"},
      {"a box without a label of its own is skipped",
       legacy_box_para(CHECKED_BY_DEFAULT, " ") + para("plain"), "plain"},
      {"the instruction split over runs",
       "<w:p>" +
           run(R"(<w:fldChar w:fldCharType="begin"><w:ffData><w:checkBox>)"
               R"(<w:default w:val="1"/></w:checkBox></w:ffData></w:fldChar>)") +
           run("<w:instrText> FORM</w:instrText>") + run("<w:instrText>CHECKBOX </w:instrText>") +
           run(R"(<w:fldChar w:fldCharType="end"/>)") + t("Yes") + "</w:p>" +
           legacy_box_para("", "No"),
       "Yes"},
      {"a box inside a hyperlink",
       "<w:p><w:hyperlink>" + legacy_box(CHECKED_BY_DEFAULT) + "</w:hyperlink>" + t("Yes") +
           "</w:p>" + legacy_box_para("", "No"),
       "Yes"},
      {"a box in a deletion does not count",
       "<w:p><w:del w:id=\"1\">" + legacy_box(CHECKED_BY_DEFAULT) + "</w:del>" + t("Yes") +
           "</w:p>" + para("No"),
       "Yes\nNo"},
  };
  for (const auto& c : cases) {
    Fixture f(table({row({cell_xml(c.paragraphs)})}));
    EXPECT_EQ(cell_value_with_checkboxes(f.first_cell()), c.value) << c.name;
  }
}

// The kind of field decides what is shown: a drop-down its chosen entry, a check box nothing, and
// a text field or another field the runs after its separator.
TEST(LegacyFormFields, ReadInParagraphTextAsShown) {
  // `result_runs` lets a case put a text after the separator that differs from the chosen entry,
  // to prove that the entry is what counts.
  const auto drop_down = [](std::string_view list, std::string_view result_runs = "") {
    return field("<w:ffData><w:name w:val=\"Dropdown1\"/><w:enabled/><w:ddList>" +
                     std::string(list) + "</w:ddList></w:ffData>",
                 " FORMDROPDOWN ", result_runs);
  };
  // A result is a position counted from 0: Gas is 0, Oil 1 and Coal 2. So the value 1 shows "Oil",
  // while 3 lies past the end and falls back to "Gas".
  const std::string entries =
      R"(<w:listEntry w:val="Gas"/><w:listEntry w:val="Oil"/><w:listEntry w:val="Coal"/>)";
  // The default text inside the field's data must not appear; the cases expect just the runs that
  // follow the separator.
  const std::string text_input = R"(<w:ffData><w:name w:val="Text1"/><w:enabled/><w:textInput>)"
                                 R"(<w:default w:val="Type the maker"/></w:textInput></w:ffData>)";
  // Entities in an entry are decoded exactly once: "a&#38;b &amp;amp;" becomes "a&b &amp;". That
  // case has two drop-downs in a row, the first showing its entry 0 and the second its entry 1,
  // with nothing between them. A drop-down that is never ended still shows its entry, here "Coal"
  // for the value 2, and the text after its instruction stays hidden.
  const struct {
    const char* name;
    std::string inner;
    std::string text;
  } cases[] = {
      {"a drop-down shows its chosen entry, not its result runs",
       t("Fuel: ") + drop_down(R"(<w:result w:val="1"/>)" + entries, t("Gas")) + t("."),
       "Fuel: Oil."},
      {"a drop-down without a result shows its first entry",
       t("Fuel: ") + drop_down(entries) + t("."), "Fuel: Gas."},
      {"a result past the entries shows the first entry",
       drop_down(R"(<w:result w:val="3"/>)" + entries), "Gas"},
      {"a drop-down without entries shows nothing", t("a") + drop_down("") + t("b"), "ab"},
      {"an entry's escaped ampersand shows as written",
       drop_down(
           R"(<w:listEntry w:val="Gas &amp; Oil"/><w:listEntry w:val="a&#38;b &amp;amp;"/>)") +
           drop_down(
               R"(<w:result w:val="1"/><w:listEntry w:val="x"/><w:listEntry w:val="a&#38;b &amp;amp;"/>)"),
       "Gas & Oila&b &amp;"},
      {"a drop-down left open at the paragraph's end",
       t("Fuel: ") +
           run(R"(<w:fldChar w:fldCharType="begin"><w:ffData><w:ddList><w:result w:val="2"/>)" +
               entries + "</w:ddList></w:ffData></w:fldChar>") +
           run("<w:instrText>FORMDROPDOWN</w:instrText>") + t("hidden"),
       "Fuel: Coal"},
      {"a text field with a default text shows its result runs",
       t("Make: ") + field(text_input, " FORMTEXT ", t("Caldero") + t(" Works")),
       "Make: Caldero Works"},
      {"an unfilled text field shows its five en spaces",
       field(text_input, " FORMTEXT ",
             t("\xE2\x80\x82\xE2\x80\x82\xE2\x80\x82\xE2\x80\x82\xE2\x80\x82")),
       "\xE2\x80\x82\xE2\x80\x82\xE2\x80\x82\xE2\x80\x82\xE2\x80\x82"},
      {"nothing of a form field's instruction shows",
       run(R"(<w:fldChar w:fldCharType="begin"><w:ffData><w:textInput/></w:ffData></w:fldChar>)") +
           run("<w:instrText> FORMTEXT </w:instrText><w:t>stray</w:t>") +
           run(R"(<w:fldChar w:fldCharType="separate"/>)") + t("typed") +
           run(R"(<w:fldChar w:fldCharType="end"/>)"),
       "typed"},
      {"a check box shows no text, not even result runs",
       t("a") + field("<w:ffData><w:checkBox/></w:ffData>", "FORMCHECKBOX", t("\xE2\x98\x92")) +
           t("b"),
       "ab"},
      {"another field shows its result, not its instruction",
       t("Page ") + field("", " PAGE ", t("3")), "Page 3"},
  };
  for (const auto& c : cases) {
    Fixture f("<w:p>" + c.inner + "</w:p>");
    EXPECT_EQ(f.first_paragraph().text(), c.text) << c.name;
  }
}

// A missing w:gridSpan means 1, but one that is present with a missing, empty or partly numeric
// value fails. A number too large for an int is held at INT_MAX, and a negative one is passed on
// unchanged, so a caller cannot rely on a positive span.
TEST(GridSpan, ReadsTheWholeNumberOrFails) {
  const struct {
    const char* props;
    // As 0 marks failure here, a cell whose span really is 0 cannot be expressed as a case.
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
        // Called only to make it throw; the result is of no interest.
        f.first_cell().grid_span();
        // Records the failure and carries on, so the cases after this one are still run.
        ADD_FAILURE() << c.props << ": no failure";
      } catch (const Failure& e) {
        EXPECT_EQ(e.kind(), FailureKind::ValueError) << c.props;
      }
    } else {
      EXPECT_EQ(f.first_cell().grid_span(), c.span) << c.props;
    }
  }
  // This cell is written by hand without a w:tcPr, so there are no properties at all to search for
  // a span.
  Fixture bare(table({row({"<w:tc><w:p/></w:tc>"})}));
  EXPECT_EQ(bare.first_cell().grid_span(), 1);
}

// A missing or unknown style id, or the id of a style that is not a paragraph style, leads to the
// default paragraph style. A paragraph style that is found but has no name gives no name and does
// not fall back to "Normal".
TEST(StyleName, FollowsStyleIdOrTheDefaultParagraphStyle) {
  // The added styles follow the default ones, so the second "Heading3" comes after the first with
  // that id, and the case expects the first to win. "Cap" has a name unlike its id, which shows
  // that the name is what is returned.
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
  // With no styles in the package there is no default to fall back on, so even a paragraph with a
  // style id has no style name.
  Fixture no_styles(para("x", "Heading3"), "");
  EXPECT_EQ(no_styles.first_paragraph().style_name(), std::nullopt);
  // The only style is a paragraph style but is not marked as the default, and it must not be taken
  // for one just because it is the first.
  Fixture no_default(para("x"),
                     R"(<w:style w:type="paragraph" w:styleId="A"><w:name w:val="A"/></w:style>)");
  EXPECT_EQ(no_default.first_paragraph().style_name(), std::nullopt);
}

}  // namespace
}  // namespace quillmere::report_reader
