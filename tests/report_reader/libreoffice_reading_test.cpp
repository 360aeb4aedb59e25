// Real documents with legacy form fields read as an independent word processor shows them.
// LibreOffice (headless) converts each document to OpenDocument; its import resolves the
// fields on its own (a check box's state, the entry a drop-down shows) and writes them as
// field marks. The body's paragraphs and the cells of its tables, read from both, must
// agree. Skipped where LibreOffice (`soffice`, with Writer) is not installed.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdlib>
#include <memory>

#include "report_reader/detail/package.hpp"
#include "report_reader/document.hpp"
#include "tests/support/docx_builder.hpp"
#include "text/text.hpp"

namespace quillmere::report_reader {
namespace {

namespace fs = std::filesystem;

// Documents of the corpus whose legacy check boxes, drop-downs and text fields stand in body
// paragraphs and in table cells, checked and not, by w:default and by w:checked; one writes
// a check box without a separate. (d2py__check_drop_my.docx is left out: its content
// controls, which LibreOffice brings in as controls of its own, are not what is compared.)
constexpr const char* DOCUMENTS[] = {
    "d2py__checked-true-false.docx", "d2py__checked_boxes.docx", "d2py__checked_drop1.docx",
    "d2py__unchecked_drop0.docx",    "docx4j__LegacyForms.docx", "poi__checkboxes.docx",
    "poi__form_footnotes.docx",      "poi__stress005.docx",      "docx4j__separator_missing.docx",
};

constexpr std::string_view TEXT_NS = "urn:oasis:names:tc:opendocument:xmlns:text:1.0";
constexpr std::string_view TABLE_NS = "urn:oasis:names:tc:opendocument:xmlns:table:1.0";
constexpr std::string_view DRAW_NS = "urn:oasis:names:tc:opendocument:xmlns:drawing:1.0";
constexpr std::string_view OFFICE_NS = "urn:oasis:names:tc:opendocument:xmlns:office:1.0";
constexpr std::string_view FIELD_NS =
    "urn:openoffice:names:experimental:ooo-ms-interop:xmlns:field:1.0";
constexpr std::string_view CHECKBOX_MARK = "vnd.oasis.opendocument.field.FORMCHECKBOX";
constexpr std::string_view DROPDOWN_MARK = "vnd.oasis.opendocument.field.FORMDROPDOWN";

// The executable `name` in a folder of PATH.
std::optional<fs::path> find_program(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::string_view folders = path ? path : "";
  while (!folders.empty()) {
    const std::size_t colon = folders.find(':');
    const std::string_view folder = folders.substr(0, colon);
    folders = colon == std::string_view::npos ? "" : folders.substr(colon + 1);
    if (folder.empty()) continue;
    const fs::path candidate = fs::path(folder) / name;
    std::error_code ignored;
    const fs::file_status st = fs::status(candidate, ignored);
    if (fs::is_regular_file(st) && (st.permissions() & fs::perms::owner_exec) != fs::perms::none) {
      return candidate;
    }
  }
  return std::nullopt;
}

std::string quoted(const fs::path& p) {
  std::string out = "'";
  for (char c : p.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// One paragraph as read: its text, and whether it is a checkbox option and a checked one.
struct Reading {
  std::string text;
  bool option = false;
  bool checked = false;
  friend bool operator==(const Reading&, const Reading&) = default;
};

std::ostream& operator<<(std::ostream& os, const Reading& r) {
  return os << '"' << r.text << '"' << (r.option ? (r.checked ? " [x]" : " [ ]") : "");
}

// The values of a table's cells, row by row.
using Rows = std::vector<std::vector<std::string>>;

// The cell value by the same rule the reader applies, from the paragraphs' readings.
std::string cell_value(const std::vector<Reading>& paragraphs) {
  std::string selected, all;
  bool any_option = false;
  for (std::size_t i = 0; i < paragraphs.size(); ++i) {
    const Reading& p = paragraphs[i];
    if (i > 0) all += '\n';
    all += p.text;
    const std::string_view label = text::trim(p.text);
    if (label.empty() || !p.option) continue;
    any_option = true;
    if (!p.checked) continue;
    if (!selected.empty()) selected += "; ";
    selected += label;
  }
  return any_option ? selected : std::string(text::trim(all));
}

// A document as read: its body paragraphs, and each body table's rows.
struct Body {
  std::vector<Reading> paragraphs;
  std::vector<Rows> tables;
};

// `text` without the characters of symbol fonts (U+F000..U+F0FF, what LibreOffice makes of
// a w:sym), which the reader leaves out.
std::string without_symbol_glyphs(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const text::Decoded d = text::decode_utf8(text, i);
    if (d.code_point < 0xF000 || d.code_point > 0xF0FF) out += text.substr(i, d.length);
    i += d.length;
  }
  return out;
}

// What the two sides are compared on: the body paragraphs that show anything (the two
// disagree on empty paragraphs around frames and objects), and each row's cells up to its
// last one that is not empty (LibreOffice fills a row short of the grid with empty cells).
void set_layout_differences_aside(Body& body) {
  std::erase_if(body.paragraphs, [](const Reading& r) { return r.text.empty() && !r.option; });
  for (Rows& rows : body.tables) {
    for (auto& cells : rows) {
      while (!cells.empty() && cells.back().empty()) cells.pop_back();
    }
  }
}

// The OpenDocument side: content.xml as LibreOffice writes it.
class OdtReader {
 public:
  static bool is(const xmlNode* n, std::string_view ns, std::string_view local) {
    return n->type == XML_ELEMENT_NODE && n->ns &&
           std::string_view(reinterpret_cast<const char*>(n->ns->href)) == ns &&
           std::string_view(reinterpret_cast<const char*>(n->name)) == local;
  }
  static std::string attr(const xmlNode* n, std::string_view ns, const char* local) {
    xmlChar* v = xmlGetNsProp(n, reinterpret_cast<const xmlChar*>(local),
                              reinterpret_cast<const xmlChar*>(std::string(ns).c_str()));
    std::string out = v ? reinterpret_cast<const char*>(v) : "";
    xmlFree(v);
    return out;
  }

  // The paragraphs standing in `parent` (a cell, the body), through lists and sections; and,
  // when `tables` is given, the tables standing there.
  static void blocks(const xmlNode* parent, std::vector<Reading>& paragraphs,
                     std::vector<Rows>* tables = nullptr) {
    for (const xmlNode* c = parent->children; c; c = c->next) {
      if (is(c, TEXT_NS, "p") || is(c, TEXT_NS, "h")) {
        // A paragraph set in a frame (w:framePr) comes back as a text box anchored to the
        // paragraph after it: it counts at its own place, before that paragraph. (A text box
        // of a drawing, which the reader does not read, is anchored to a character.)
        for (const xmlNode* d = c->children; d; d = d->next) {
          if (!is(d, DRAW_NS, "frame") || attr(d, TEXT_NS, "anchor-type") != "paragraph") {
            continue;
          }
          for (const xmlNode* box = d->children; box; box = box->next) {
            if (is(box, DRAW_NS, "text-box")) blocks(box, paragraphs);
          }
        }
        Reading r;
        inline_content(c, r);
        paragraphs.push_back(std::move(r));
      } else if (is(c, TEXT_NS, "list") || is(c, TEXT_NS, "list-item") ||
                 is(c, TEXT_NS, "list-header") || is(c, TEXT_NS, "section")) {
        blocks(c, paragraphs, tables);
      } else if (tables && is(c, TABLE_NS, "table")) {
        tables->push_back(table(c));
      }
    }
  }

  // The physical cells of each row of a table: a cell covered by a cell spanning columns to
  // its left is no cell of its own; one covered from the row above continues a vertical
  // merge and stands as a cell of its own, read as empty.
  static Rows table(const xmlNode* tbl) {
    Rows rows;
    for_each_row(tbl, [&](const xmlNode* tr) {
      std::vector<std::string> cells;
      long spanned = 0;
      for (const xmlNode* c = tr->children; c; c = c->next) {
        if (is(c, TABLE_NS, "table-cell")) {
          std::vector<Reading> ps;
          blocks(c, ps);
          cells.push_back(cell_value(ps));
          const std::string span = attr(c, TABLE_NS, "number-columns-spanned");
          spanned = span.empty() ? 0 : std::stol(span) - 1;
        } else if (is(c, TABLE_NS, "covered-table-cell")) {
          if (spanned > 0) {
            --spanned;
          } else {
            cells.emplace_back();
          }
        }
      }
      rows.push_back(std::move(cells));
    });
    return rows;
  }

 private:
  template <typename F>
  static void for_each_row(const xmlNode* parent, const F& f) {
    for (const xmlNode* c = parent->children; c; c = c->next) {
      if (is(c, TABLE_NS, "table-row")) {
        f(c);
      } else if (is(c, TABLE_NS, "table-header-rows") || is(c, TABLE_NS, "table-rows") ||
                 is(c, TABLE_NS, "table-row-group")) {
        for_each_row(c, f);
      }
    }
  }

  static void field_mark(const xmlNode* mark, Reading& r) {
    const std::string type = attr(mark, FIELD_NS, "type");
    std::vector<std::string> entries;
    std::string selected, checked;
    for (const xmlNode* p = mark->children; p; p = p->next) {
      if (!is(p, FIELD_NS, "param")) continue;
      const std::string name = attr(p, FIELD_NS, "name"), value = attr(p, FIELD_NS, "value");
      if (name == "Dropdown_ListEntry") entries.push_back(value);
      if (name == "Dropdown_Selected") selected = value;
      if (name == "Checkbox_Checked") checked = value;
    }
    if (type == CHECKBOX_MARK) {
      r.option = true;
      if (checked == "true") r.checked = true;
    } else if (type == DROPDOWN_MARK && !selected.empty()) {
      const std::size_t i = std::stoul(selected);
      if (i < entries.size()) r.text += entries[i];
    }
  }

  // Text as shown: characters, spaces, tabs and line breaks, through spans and links; the
  // field marks; nothing of notes, drawings, annotations or nested tables.
  static void inline_content(const xmlNode* n, Reading& r) {
    for (const xmlNode* c = n->children; c; c = c->next) {
      if (c->type == XML_TEXT_NODE) {
        r.text += without_symbol_glyphs(reinterpret_cast<const char*>(c->content));
      } else if (is(c, TEXT_NS, "s")) {
        const std::string count = attr(c, TEXT_NS, "c");
        r.text += std::string(count.empty() ? 1 : std::stoul(count), ' ');
      } else if (is(c, TEXT_NS, "tab")) {
        r.text += '\t';
      } else if (is(c, TEXT_NS, "line-break")) {
        r.text += '\n';
      } else if (is(c, FIELD_NS, "fieldmark")) {
        field_mark(c, r);
      } else if (is(c, TEXT_NS, "span") || is(c, TEXT_NS, "a") || is(c, TEXT_NS, "meta")) {
        inline_content(c, r);
      }
    }
  }
};

Body read_with_reader(const fs::path& docx) {
  const Document doc = Document::open(docx);
  Body body;
  for (const Block& b : iter_block_items(doc)) {
    if (const auto* p = std::get_if<Paragraph>(&b)) {
      body.paragraphs.push_back({p->text(), p->has_checkbox(), p->has_checked_box()});
      continue;
    }
    auto& rows = body.tables.emplace_back();
    for (const TableRow& row : std::get<Table>(b).rows()) {
      auto& cells = rows.emplace_back();
      for (const Cell& cell : dedup_row_cells(row)) {
        cells.push_back(cell_value_with_checkboxes(cell));
      }
    }
  }
  return body;
}

Body read_with_libreoffice(const fs::path& odt) {
  const std::optional<std::string> xml = package::Package::open(odt).read_part("content.xml");
  if (!xml) throw std::runtime_error(odt.string() + " has no content.xml");
  const std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(
      xmlReadMemory(xml->data(), static_cast<int>(xml->size()), "content.xml", nullptr,
                    XML_PARSE_NONET),
      &xmlFreeDoc);
  if (!doc) throw std::runtime_error(odt.string() + ": content.xml does not parse");
  const xmlNode* text = nullptr;
  for (const xmlNode* c = xmlDocGetRootElement(doc.get())->children; c; c = c->next) {
    if (OdtReader::is(c, OFFICE_NS, "body")) {
      for (const xmlNode* d = c->children; d; d = d->next) {
        if (OdtReader::is(d, OFFICE_NS, "text")) text = d;
      }
    }
  }
  if (text == nullptr) throw std::runtime_error(odt.string() + " has no office:text");
  Body body;
  OdtReader::blocks(text, body.paragraphs, &body.tables);
  return body;
}

TEST(LegacyFormFields, ReadAsLibreOfficeShowsThem) {
#ifdef _WIN32
  GTEST_SKIP() << "runs LibreOffice through a POSIX shell";
#endif
  const std::optional<fs::path> soffice = find_program("soffice");
  if (!soffice) GTEST_SKIP() << "soffice (LibreOffice) is not installed";
  // Without Writer (libreoffice-writer-nogui) LibreOffice opens no word-processing document.
  std::error_code ignored;
  if (!fs::exists(fs::canonical(*soffice, ignored).parent_path() / "libswlo.so")) {
    GTEST_SKIP() << "LibreOffice Writer is not installed beside " << *soffice;
  }
  const fs::path folder = fs::path(QUILLMERE_CORPUS_DIR) / "real-docx";
  if (!fs::is_directory(folder)) GTEST_SKIP() << "no corpus at " << folder;

  test::TempDir dir;
  // A profile of its own, so that a LibreOffice the user runs, or another test, is no bother.
  std::string command = quoted(*soffice) + " -env:UserInstallation=file://" +
                        (dir.path() / "profile").string() +
                        " --headless --convert-to odt --outdir " + quoted(dir.path());
  for (const char* name : DOCUMENTS) {
    command += ' ';
    command += quoted(folder / name);
  }
  command += " >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;

  for (const char* name : DOCUMENTS) {
    SCOPED_TRACE(name);
    Body ours = read_with_reader(folder / name);
    Body theirs = read_with_libreoffice(dir.path() / fs::path(name).replace_extension(".odt"));
    set_layout_differences_aside(ours);
    set_layout_differences_aside(theirs);
    EXPECT_EQ(ours.paragraphs, theirs.paragraphs);
    ASSERT_EQ(ours.tables.size(), theirs.tables.size());
    for (std::size_t t = 0; t < ours.tables.size(); ++t) {
      EXPECT_EQ(ours.tables[t], theirs.tables[t]) << "table " << t;
    }
  }
}

}  // namespace
}  // namespace quillmere::report_reader
