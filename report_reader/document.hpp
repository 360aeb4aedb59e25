// Document access: what the report reader sees of a word-processing document. A Document
// owns one opened report; Paragraph, Table, TableRow and Cell are light handles into it,
// valid while it lives. Nothing here modifies a document.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "report_reader/limits.hpp"
#include "text/text.hpp"

namespace quillmere::report_reader {

namespace detail {
struct DocumentData;
}

/// Any element of an opened document.
struct Element {
  const detail::DocumentData* doc = nullptr;
  std::uint32_t node = 0;

  friend bool operator==(const Element&, const Element&) = default;
};

/// One w:p element.
class Paragraph {
 public:
  explicit Paragraph(Element element) : element_(element) {}

  /// What the document shows: the text of the paragraph's runs, joined with nothing between.
  /// Runs count when they stand in the paragraph itself or inside hyperlinks, tracked
  /// insertions and moves, smart tags, custom XML, simple fields, text-direction wrappers
  /// and content controls; a checkbox control (its glyph), a control still showing its
  /// placeholder, deletions and everything else add nothing. A run gives its w:t text, a tab
  /// for w:tab and w:ptab, a line feed for w:cr and text-wrapping w:br, "-" for
  /// w:noBreakHyphen. A field gives its result, never its instruction; of the legacy form
  /// fields, a text field gives its result, a check box nothing and a drop-down the entry it
  /// has chosen (its w:result-th w:listEntry from 0, else its first).
  std::string text() const;

  /// The name of the paragraph's style (its w:pStyle, else the default paragraph style);
  /// the built-in "heading 1".."heading 9" read as "Heading 1".."Heading 9". Nothing when
  /// the paragraph has no style or the style no name.
  std::optional<std::string> style_name() const;

  /// True when some element of the paragraph is written "w14:checkbox..." (a checkbox
  /// content control), or when the paragraph shows a legacy check box form field (a
  /// FORMCHECKBOX field whose begin carries w:ffData/w:checkBox).
  bool has_checkbox() const;

  /// True when some element written "w14:checked..." carries w14:val="1" (before any
  /// attribute value holding a "/"): a checked checkbox; or when a legacy check box the
  /// paragraph shows is checked: its w:checked, else its w:default, is on (a w:val other than
  /// "0", "false" and "off", or none).
  bool has_checked_box() const;

  Element element() const { return element_; }

 private:
  Element element_;
};

class TableRow;

/// One w:tbl element.
class Table {
 public:
  explicit Table(Element element) : element_(element) {}
  /// The table's direct w:tr children, in order.
  std::vector<TableRow> rows() const;
  Element element() const { return element_; }

 private:
  Element element_;
};

/// An element inside a table (a row, a cell) with the table it belongs to.
class TableElement {
 public:
  TableElement(Element element, Table table) : element_(element), table_(table) {}
  Element element() const { return element_; }
  const Table& table() const { return table_; }

 protected:
  Element element_;
  Table table_;
};

/// One w:tr element with the table it belongs to.
class TableRow : public TableElement {
 public:
  using TableElement::TableElement;
};

/// One w:tc element, as it physically stands in a row.
class Cell : public TableElement {
 public:
  using TableElement::TableElement;

  /// The cell's direct w:p children, in order.
  std::vector<Paragraph> paragraphs() const;
  /// The text of each paragraph, joined by one line feed; not trimmed.
  std::string text() const;
  /// The w:val of w:tcPr/w:gridSpan, or 1 without one; fails with ValueError when the value
  /// is missing or not a whole number. Values past the int range saturate.
  int grid_span() const;
};

/// One opened report: the body of its main document part and its paragraph styles.
class Document {
 public:
  /// Opens a .docx or .docm file within `limits`. Fails with OSError, BadZipFile,
  /// PackageNotFound, PartTooLarge or XMLSyntaxError when it cannot be read as a
  /// word-processing package.
  static Document open(const std::filesystem::path& path, const ReadLimits& limits = {});
  /// The same from the package's bytes.
  static Document from_bytes(std::string package_bytes, const ReadLimits& limits = {});

  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  ~Document();

  /// The w:body element.
  Element body() const;
  /// The w:tbl elements that stand directly in the body, in order.
  std::vector<Table> tables() const;

 private:
  explicit Document(std::unique_ptr<detail::DocumentData> data);
  std::unique_ptr<detail::DocumentData> data_;
};

/// A paragraph or a table standing directly in the body.
using Block = std::variant<Paragraph, Table>;

/// The body's paragraphs and tables, in document order; every other child (section
/// properties, bookmarks, body-level content controls and what they hold) is passed over.
std::vector<Block> iter_block_items(const Document& doc);

/// The row's cells as they physically stand in its XML, in order, each once: every w:tc
/// child of the row, looking through content controls (w:sdt/w:sdtContent, to any depth)
/// at their place; everything else is ignored.
std::vector<Cell> dedup_row_cells(const TableRow& row);

/// The cell as text: for a cell of checkbox options, the checked options' labels joined by
/// "; " (empty when none is checked); otherwise the cell's text, trimmed.
std::string cell_value_with_checkboxes(const Cell& cell);

/// White space runs folded to one blank, then trimmed.
using text::normalize_label;

}  // namespace quillmere::report_reader
