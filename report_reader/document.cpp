#include "report_reader/document.hpp"

#include <algorithm>
#include <charconv>
#include <climits>
#include <unordered_map>

#include "ooxml/names.hpp"
#include "report_reader/detail/package.hpp"
#include "report_reader/detail/xml_tree.hpp"
#include "text/failure.hpp"

namespace quillmere::report_reader {

namespace {

constexpr std::string_view WORD_NS = ooxml::WORD.transitional;
constexpr std::string_view WORD_2010_NS = ooxml::WORD_2010.transitional;

using xml::NameId;
using xml::NO_NODE;
using xml::NodeId;

// The expanded names the readers compare against, looked up once per document.
struct Names {
  NameId body, p, tbl, tr, tc, sdt, sdt_content, sdt_pr, showing_placeholder, r, t, tab, ptab, cr,
      br, no_break_hyphen, p_pr, p_style, tc_pr, grid_span, val, type, checkbox14;
  // Complex fields and the data of legacy form fields.
  NameId fld_char, fld_char_type, instr_text, ff_data, check_box, checked, default_state, dd_list,
      result, list_entry;
  // Wrappers whose runs are part of the paragraph's text.
  std::vector<NameId> run_containers;

  explicit Names(const xml::Tree& tree) {
    const auto w = [&](std::string_view local) { return tree.expanded_name(WORD_NS, local); };
    body = w("body"), p = w("p"), tbl = w("tbl"), tr = w("tr"), tc = w("tc"), sdt = w("sdt");
    sdt_content = w("sdtContent"), sdt_pr = w("sdtPr"), showing_placeholder = w("showingPlcHdr");
    r = w("r"), t = w("t"), tab = w("tab"), ptab = w("ptab"), cr = w("cr"), br = w("br");
    no_break_hyphen = w("noBreakHyphen"), p_pr = w("pPr"), p_style = w("pStyle");
    tc_pr = w("tcPr"), grid_span = w("gridSpan"), val = w("val"), type = w("type");
    checkbox14 = tree.expanded_name(WORD_2010_NS, "checkbox");
    fld_char = w("fldChar"), fld_char_type = w("fldCharType"), instr_text = w("instrText");
    ff_data = w("ffData"), check_box = w("checkBox"), checked = w("checked");
    default_state = w("default"), dd_list = w("ddList"), result = w("result");
    list_entry = w("listEntry");
    for (const char* local :
         {"hyperlink", "ins", "moveTo", "smartTag", "customXml", "fldSimple", "dir", "bdo"}) {
      run_containers.push_back(w(local));
    }
  }
};

struct Style {
  bool is_paragraph_style;
  std::optional<std::string> name;
};

bool is_on(std::string_view value) {
  return value == "1" || value == "true" || value == "on";
}

// The stored name of a style as the readers see it: the built-in heading styles, stored in
// lower case, under their displayed names.
std::string displayed_style_name(std::string_view stored) {
  if (stored.size() == 9 && stored.substr(0, 8) == "heading " && stored[8] >= '1' &&
      stored[8] <= '9') {
    return "Heading " + std::string(1, stored[8]);
  }
  return std::string(stored);
}

}  // namespace

namespace detail {

struct DocumentData {
  xml::Tree tree;
  Names names;
  NodeId body;
  std::unordered_map<std::string, Style> styles;  // by style id, the first of each id
  std::optional<std::string> default_style_name;

  DocumentData(xml::Tree main, std::optional<xml::Tree> styles_tree)
      : tree(std::move(main)), names(tree), body(tree.first_child_named(tree.root(), names.body)) {
    if (styles_tree) read_styles(*styles_tree);
  }

  void read_styles(const xml::Tree& st) {
    const auto w = [&](std::string_view local) { return st.expanded_name(WORD_NS, local); };
    const NameId style = w("style"), name = w("name"), style_id = w("styleId"), val = w("val");
    const NameId type = w("type"), is_default = w("default");
    for (NodeId n = st.first_child(st.root()); n != NO_NODE; n = st.next_sibling(n)) {
      if (st.expanded(n) != style) continue;
      Style entry{st.attribute(n, type) == std::optional<std::string_view>("paragraph"),
                  std::nullopt};
      const NodeId name_node = st.first_child_named(n, name);
      if (name_node != NO_NODE) {
        if (const auto v = st.attribute(name_node, val)) entry.name = displayed_style_name(*v);
      }
      if (entry.is_paragraph_style && is_on(st.attribute(n, is_default).value_or(""))) {
        default_style_name = entry.name;  // the last default paragraph style wins
      }
      if (const auto id = st.attribute(n, style_id)) styles.emplace(std::string(*id), entry);
    }
  }
};

}  // namespace detail

namespace {

const xml::Tree& tree_of(Element e) {
  return e.doc->tree;
}
const Names& names_of(Element e) {
  return e.doc->names;
}
Element child(Element e, NodeId n) {
  return Element{e.doc, n};
}

// A content control whose content the document does not show as typed text: a checkbox
// (its content is the box glyph) or a control still showing its placeholder.
bool hides_its_content(const xml::Tree& tree, const Names& names, NodeId sdt) {
  const NodeId pr = tree.first_child_named(sdt, names.sdt_pr);
  if (pr == NO_NODE) return false;
  for (NodeId c = tree.first_child(pr); c != NO_NODE; c = tree.next_sibling(c)) {
    const NameId name = tree.expanded(c);
    if (name == names.checkbox14 || name == names.showing_placeholder) return true;
  }
  return false;
}

// An on/off property of form field data: on unless its w:val says off, so that a bare
// <w:checked/> is a checked box (13 of the 108 legacy boxes of the real documents are
// written so).
bool property_on(const xml::Tree& tree, const Names& names, NodeId property) {
  const auto value = tree.attribute(property, names.val);
  return !value || !(*value == "0" || *value == "false" || *value == "off");
}

// Whether a legacy check box is checked: its w:checked when it has one (written once someone
// has clicked the box), else its w:default, else not.
bool legacy_box_checked(const xml::Tree& tree, const Names& names, NodeId check_box) {
  NodeId state = tree.first_child_named(check_box, names.checked);
  if (state == NO_NODE) state = tree.first_child_named(check_box, names.default_state);
  return state != NO_NODE && property_on(tree, names, state);
}

// The entry a legacy drop-down shows: the w:listEntry its w:result counts to from 0, or the
// first entry when it has no result (left out until someone picks an entry: 17 of the 18
// drop-downs of the real documents) or its result points at no entry. Nothing when it has
// no entries.
std::string_view chosen_entry(const xml::Tree& tree, const Names& names, NodeId dd_list) {
  std::size_t wanted = 0;
  const NodeId result = tree.first_child_named(dd_list, names.result);
  if (result != NO_NODE) {
    const std::string_view index = tree.attribute(result, names.val).value_or("");
    std::size_t n = 0;
    const auto [end, error] = std::from_chars(index.data(), index.data() + index.size(), n);
    if (error == std::errc() && end == index.data() + index.size()) wanted = n;
  }
  std::optional<std::string_view> first, chosen;
  std::size_t i = 0;
  for (NodeId c = tree.first_child(dd_list); c != NO_NODE; c = tree.next_sibling(c)) {
    if (tree.expanded(c) != names.list_entry) continue;
    const std::string_view value = tree.attribute(c, names.val).value_or("");
    if (!first) first = value;
    if (i++ == wanted) chosen = value;
  }
  return chosen.value_or(first.value_or(""));
}

// The first word of a field's instruction, e.g. "FORMCHECKBOX" of " FORMCHECKBOX ".
bool instruction_is(std::string_view instruction, std::string_view keyword) {
  const std::size_t begin = instruction.find_first_not_of(" \t\r\n");
  if (begin == std::string_view::npos) return false;
  const std::size_t end = instruction.find_first_of(" \t\r\n", begin);
  const std::string_view word = instruction.substr(begin, end - begin);
  return word.size() == keyword.size() &&
         std::equal(word.begin(), word.end(), keyword.begin(),
                    [](char a, char b) { return (a >= 'a' && a <= 'z' ? a - 'a' + 'A' : a) == b; });
}

// What a paragraph shows: its text, and the legacy check box form fields among it.
struct ShownContent {
  std::string text;
  bool has_legacy_box = false;
  bool has_checked_legacy_box = false;
};

// One walk over the runs a paragraph shows, in document order, following its complex fields
// (w:fldChar begin, instruction, separate, result, end). A field that is no legacy form field
// reads as it always has: its result runs show and its instruction (w:instrText) never does.
// A legacy form field (its begin carries w:ffData) shows nothing of its instruction; a text
// field shows its result runs; a check box shows no text but counts as a box of the
// paragraph; a drop-down shows, at its place, the entry it has chosen, not its result runs
// (none of the 18 drop-downs of the real documents has any). Fields may nest and may run
// through hyperlinks and other wrappers; one still open when the paragraph ends ends there.
class ShownContentWalk {
 public:
  ShownContentWalk(const xml::Tree& tree, const Names& names) : tree_(tree), names_(names) {}

  ShownContent read(NodeId paragraph) {
    runs(paragraph);
    while (!fields_.empty()) end_field();
    return std::move(out_);
  }

 private:
  enum class Kind { undecided, plain, text_input, check_box, drop_down };

  struct OpenField {
    NodeId form_data;         // the begin's w:ffData, NO_NODE for other fields
    std::string instruction;  // of a form field only: its w:instrText so far
    bool in_result = false;   // past the separate
    Kind kind = Kind::undecided;
    bool hides = false;  // what stands in it now adds nothing to the paragraph
  };

  void runs(NodeId parent) {
    for (NodeId c = tree_.first_child(parent); c != NO_NODE; c = tree_.next_sibling(c)) {
      const NameId name = tree_.expanded(c);
      if (name == names_.r) {
        run(c);
      } else if (name == names_.sdt) {
        if (hides_its_content(tree_, names_, c)) continue;
        const NodeId content = tree_.first_child_named(c, names_.sdt_content);
        if (content != NO_NODE) runs(content);
      } else if (std::find(names_.run_containers.begin(), names_.run_containers.end(), name) !=
                 names_.run_containers.end()) {
        runs(c);
      }
    }
  }

  void run(NodeId run) {
    for (NodeId c = tree_.first_child(run); c != NO_NODE; c = tree_.next_sibling(c)) {
      const NameId name = tree_.expanded(c);
      if (name == names_.fld_char) {
        field_char(c);
      } else if (name == names_.instr_text) {
        if (!fields_.empty() && fields_.back().kind == Kind::undecided &&
            fields_.back().form_data != NO_NODE) {
          fields_.back().instruction += tree_.text(c);
        }
      } else if (hiding_ == 0) {
        shown_character(c, name);
      }
    }
  }

  void shown_character(NodeId c, NameId name) {
    if (name == names_.t) {
      out_.text += tree_.text(c);
    } else if (name == names_.tab || name == names_.ptab) {
      out_.text += '\t';
    } else if (name == names_.cr) {
      out_.text += '\n';
    } else if (name == names_.br) {
      const auto type = tree_.attribute(c, names_.type);
      if (!type || *type == "textWrapping") out_.text += '\n';
    } else if (name == names_.no_break_hyphen) {
      out_.text += '-';
    }
  }

  void field_char(NodeId c) {
    const std::string_view type = tree_.attribute(c, names_.fld_char_type).value_or("");
    if (type == "begin") {
      OpenField field{tree_.first_child_named(c, names_.ff_data), {}};
      field.hides = field.form_data != NO_NODE;
      if (field.hides) ++hiding_;
      fields_.push_back(std::move(field));
    } else if (type == "separate") {
      if (fields_.empty() || fields_.back().in_result) return;
      decide(fields_.back());
      fields_.back().in_result = true;
    } else if (type == "end") {
      if (!fields_.empty()) end_field();
    }
  }

  void end_field() {
    if (fields_.back().kind == Kind::undecided) decide(fields_.back());
    if (fields_.back().hides) --hiding_;
    fields_.pop_back();
  }

  // Once its instruction is complete, what the innermost open field is and what it shows.
  void decide(OpenField& field) {
    const bool shown = hiding_ == (field.hides ? 1 : 0);
    field.kind = Kind::plain;
    if (field.form_data != NO_NODE) {
      const NodeId box = tree_.first_child_named(field.form_data, names_.check_box);
      const NodeId list = tree_.first_child_named(field.form_data, names_.dd_list);
      if (box != NO_NODE && instruction_is(field.instruction, "FORMCHECKBOX")) {
        field.kind = Kind::check_box;
        if (shown) {
          out_.has_legacy_box = true;
          if (legacy_box_checked(tree_, names_, box)) out_.has_checked_legacy_box = true;
        }
      } else if (list != NO_NODE && instruction_is(field.instruction, "FORMDROPDOWN")) {
        field.kind = Kind::drop_down;
        if (shown) out_.text += chosen_entry(tree_, names_, list);
      } else {
        field.kind = Kind::text_input;
      }
    }
    // A form field's instruction hid what stood in it; from here on only the result of a
    // check box or a drop-down does.
    if (field.kind == Kind::plain) return;
    if (field.kind == Kind::text_input) --hiding_;
    field.hides = field.kind != Kind::text_input;
  }

  const xml::Tree& tree_;
  const Names& names_;
  ShownContent out_;
  std::vector<OpenField> fields_;  // the fields open at the walk's place, innermost last
  std::size_t hiding_ = 0;         // how many of them hide what stands in them
};

ShownContent shown_content(Element paragraph) {
  return ShownContentWalk(tree_of(paragraph), names_of(paragraph)).read(paragraph.node);
}

// Depth-first search of the descendants of `n` for an element that satisfies `test`.
template <typename Test>
bool any_descendant(const xml::Tree& tree, NodeId n, const Test& test) {
  for (NodeId c = tree.first_child(n); c != NO_NODE; c = tree.next_sibling(c)) {
    if (test(c) || any_descendant(tree, c, test)) return true;
  }
  return false;
}

// Whether a paragraph holds form field data at all: only then can a walk of it find a legacy
// check box, and most paragraphs of a report hold none.
bool has_form_data(Element paragraph) {
  const NameId ff_data = names_of(paragraph).ff_data;
  return ff_data != xml::NO_NAME &&
         any_descendant(tree_of(paragraph), paragraph.node,
                        [&](NodeId n) { return tree_of(paragraph).expanded(n) == ff_data; });
}

bool written_with_prefix(const xml::Name& name, std::string_view prefix, std::string_view local) {
  return name.prefix == prefix && name.local.starts_with(local);
}

// An element written "w14:checked..." that carries w14:val="1" before any attribute value
// holding a "/".
bool is_checked_w14_box(const xml::Tree& tree, NodeId n) {
  if (!written_with_prefix(tree.name(n), "w14", "checked")) return false;
  for (std::uint32_t i = 0; i < tree.attribute_count(n); ++i) {
    const xml::Tree::Attribute a = tree.attribute_at(n, i);
    const xml::Name& name = tree.attribute_name(a);
    if (name.prefix == "w14" && name.local == "val" && a.value == "1") return true;
    // A "/" ends the stretch of the start tag in which the value is looked for.
    if (a.value.find('/') != std::string_view::npos) return false;
  }
  return false;
}

// Calls `visit` with each direct w:p child of the cell `cell`, in order: Cell::paragraphs
// without its vector, as the readers take the text of every cell of a report (some 250).
template <typename Visit>
void for_each_paragraph(Element cell, const Visit& visit) {
  const xml::Tree& tree = tree_of(cell);
  const NameId p = names_of(cell).p;
  for (NodeId c = tree.first_child(cell.node); c != NO_NODE; c = tree.next_sibling(c)) {
    if (tree.expanded(c) == p) visit(Paragraph(child(cell, c)));
  }
}

}  // namespace

std::string Paragraph::text() const {
  return shown_content(element_).text;
}

std::optional<std::string> Paragraph::style_name() const {
  const detail::DocumentData& d = *element_.doc;
  const xml::Tree& tree = d.tree;
  const NodeId p_pr = tree.first_child_named(element_.node, d.names.p_pr);
  const NodeId p_style = p_pr == NO_NODE ? NO_NODE : tree.first_child_named(p_pr, d.names.p_style);
  if (p_style != NO_NODE) {
    if (const auto id = tree.attribute(p_style, d.names.val)) {
      const auto it = d.styles.find(std::string(*id));
      if (it != d.styles.end() && it->second.is_paragraph_style) return it->second.name;
    }
  }
  return d.default_style_name;
}

bool Paragraph::has_checkbox() const {
  const xml::Tree& tree = tree_of(element_);
  return any_descendant(
             tree, element_.node,
             [&](NodeId n) { return written_with_prefix(tree.name(n), "w14", "checkbox"); }) ||
         (has_form_data(element_) && shown_content(element_).has_legacy_box);
}

bool Paragraph::has_checked_box() const {
  const xml::Tree& tree = tree_of(element_);
  return any_descendant(tree, element_.node,
                        [&](NodeId n) { return is_checked_w14_box(tree, n); }) ||
         (has_form_data(element_) && shown_content(element_).has_checked_legacy_box);
}

std::vector<TableRow> Table::rows() const {
  const xml::Tree& tree = tree_of(element_);
  std::vector<TableRow> out;
  for (NodeId c = tree.first_child(element_.node); c != NO_NODE; c = tree.next_sibling(c)) {
    if (tree.expanded(c) == names_of(element_).tr) out.emplace_back(child(element_, c), *this);
  }
  return out;
}

std::vector<Paragraph> Cell::paragraphs() const {
  std::vector<Paragraph> out;
  for_each_paragraph(element_, [&](const Paragraph& p) { out.push_back(p); });
  return out;
}

std::string Cell::text() const {
  std::string out;
  bool first = true;
  for_each_paragraph(element_, [&](const Paragraph& p) {
    if (!first) out += '\n';
    first = false;
    out += p.text();
  });
  return out;
}

int Cell::grid_span() const {
  const xml::Tree& tree = tree_of(element_);
  const Names& names = names_of(element_);
  const NodeId pr = tree.first_child_named(element_.node, names.tc_pr);
  const NodeId span = pr == NO_NODE ? NO_NODE : tree.first_child_named(pr, names.grid_span);
  if (span == NO_NODE) return 1;
  const auto value = tree.attribute(span, names.val);
  if (!value)
    throw Failure(FailureKind::ValueError, "a cell's grid span (w:gridSpan) has no value");
  std::string_view digits = *value;
  const bool negative = digits.starts_with('-');
  if (negative || digits.starts_with('+')) digits.remove_prefix(1);
  const bool whole =
      !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
  if (!whole) {
    throw Failure(FailureKind::ValueError, "a cell's grid span (w:gridSpan) is '" +
                                               std::string(*value) + "', not a whole number");
  }
  long long n = 0;
  for (char c : digits) {
    n = std::min<long long>(n * 10 + (c - '0'), static_cast<long long>(INT_MAX) + 1);
  }
  if (negative) n = -n;
  return static_cast<int>(std::clamp<long long>(n, INT_MIN, INT_MAX));
}

Document::Document(std::unique_ptr<detail::DocumentData> data) : data_(std::move(data)) {}
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

namespace {

// The main part through the package's office-document relationship, the styles part
// through the main part's styles relationship.
std::unique_ptr<detail::DocumentData> load(const package::Package& pkg) {
  const auto main_name = pkg.related_part("", ooxml::OFFICE_DOCUMENT);
  if (!main_name) {
    throw Failure(FailureKind::PackageNotFound,
                  "the package has no main document part (no office-document relationship "
                  "in _rels/.rels pointing to a part): not a word-processing document");
  }
  const std::optional<std::string> main_xml = pkg.read_part(*main_name);
  if (!main_xml)
    throw Failure(FailureKind::PackageNotFound, "part '" + *main_name + "' is missing");
  const std::size_t max_depth = pkg.limits().xml_depth;
  xml::Tree main = xml::Tree::parse(*main_xml, *main_name, max_depth);

  const xml::Name& root = main.name(main.root());
  if (root.uri != WORD_NS || root.local != "document") {
    throw Failure(FailureKind::PackageNotFound,
                  "part '" + *main_name + "' is not a word-processing document");
  }
  if (main.first_child_named(main.root(), main.expanded_name(WORD_NS, "body")) == NO_NODE) {
    throw Failure(FailureKind::PackageNotFound, "part '" + *main_name + "' has no body");
  }

  std::optional<xml::Tree> styles;
  if (const auto styles_name = pkg.related_part(*main_name, ooxml::STYLES)) {
    if (const auto styles_xml = pkg.read_part(*styles_name)) {
      styles = xml::Tree::parse(*styles_xml, *styles_name, max_depth);
    }
  }
  return std::make_unique<detail::DocumentData>(std::move(main), std::move(styles));
}

}  // namespace

Document Document::open(const std::filesystem::path& path, const ReadLimits& limits) {
  return Document(load(package::Package::open(path, limits)));
}

Document Document::from_bytes(std::string package_bytes, const ReadLimits& limits) {
  return Document(load(package::Package::from_bytes(std::move(package_bytes), limits)));
}

Element Document::body() const {
  return Element{data_.get(), data_->body};
}

std::vector<Table> Document::tables() const {
  const xml::Tree& tree = data_->tree;
  std::vector<Table> out;
  for (NodeId c = tree.first_child(data_->body); c != NO_NODE; c = tree.next_sibling(c)) {
    if (tree.expanded(c) == data_->names.tbl) out.emplace_back(Element{data_.get(), c});
  }
  return out;
}

std::vector<Block> iter_block_items(const Document& doc) {
  const Element body = doc.body();
  const xml::Tree& tree = tree_of(body);
  std::vector<Block> out;
  for (NodeId c = tree.first_child(body.node); c != NO_NODE; c = tree.next_sibling(c)) {
    const xml::Name& name = tree.name(c);
    if (name.uri.empty()) continue;
    if (name.local == "p") {
      out.emplace_back(Paragraph(child(body, c)));
    } else if (name.local == "tbl") {
      out.emplace_back(Table(child(body, c)));
    }
  }
  return out;
}

namespace {

// Appends to `out` every w:tc child of `el` as a cell of `table`, looking through content
// controls (w:sdt/w:sdtContent, to any depth) at their place.
void collect_cells(Element el, const Table& table, std::vector<Cell>& out) {
  const xml::Tree& tree = tree_of(el);
  const Names& names = names_of(el);
  for (NodeId c = tree.first_child(el.node); c != NO_NODE; c = tree.next_sibling(c)) {
    const NameId name = tree.expanded(c);
    if (name == names.tc) {
      out.emplace_back(child(el, c), table);
    } else if (name == names.sdt) {
      const NodeId content = tree.first_child_named(c, names.sdt_content);
      if (content != NO_NODE) collect_cells(child(el, content), table, out);
    }
  }
}

// How many children `n` has: room for the cells of a row without content controls, in one
// allocation.
std::size_t child_count(const xml::Tree& tree, NodeId n) {
  std::size_t count = 0;
  for (NodeId c = tree.first_child(n); c != NO_NODE; c = tree.next_sibling(c)) ++count;
  return count;
}

}  // namespace

std::vector<Cell> dedup_row_cells(const TableRow& row) {
  std::vector<Cell> out;
  out.reserve(child_count(tree_of(row.element()), row.element().node));
  collect_cells(row.element(), row.table(), out);
  return out;
}

std::string cell_value_with_checkboxes(const Cell& cell) {
  std::string selected;
  std::string whole;  // the cell's text as Cell::text joins it, while no option is met
  bool any_option = false;
  bool first = true;
  for_each_paragraph(cell.element(), [&](const Paragraph& p) {
    const std::string full = p.text();
    if (!any_option) {
      if (!first) whole += '\n';
      whole += full;
    }
    first = false;
    const std::string_view label = text::trim(full);
    if (label.empty() || !p.has_checkbox()) return;
    any_option = true;
    if (!p.has_checked_box()) return;
    if (!selected.empty()) selected += "; ";
    selected += label;
  });
  if (!any_option) return std::string(text::trim(whole));
  return selected;
}

}  // namespace quillmere::report_reader
