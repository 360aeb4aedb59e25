#include "report_reader/document.hpp"

#include <algorithm>
#include <climits>
#include <unordered_map>

#include "report_reader/detail/package.hpp"
#include "report_reader/detail/xml_tree.hpp"
#include "text/failure.hpp"

namespace quillmere::report_reader {

namespace {

constexpr std::string_view W_NS = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
constexpr std::string_view W14_NS = "http://schemas.microsoft.com/office/word/2010/wordml";

using xml::NameId;
using xml::NO_NODE;
using xml::NodeId;

// The expanded names the readers compare against, looked up once per document.
struct Names {
  NameId body, p, tbl, tr, tc, sdt, sdt_content, sdt_pr, showing_placeholder, r, t, tab, ptab, cr,
      br, no_break_hyphen, p_pr, p_style, tc_pr, grid_span, val, type, checkbox14;
  // Wrappers whose runs are part of the paragraph's text.
  std::vector<NameId> run_containers;

  explicit Names(const xml::Tree& tree) {
    const auto w = [&](std::string_view local) { return tree.expanded_name(W_NS, local); };
    body = w("body"), p = w("p"), tbl = w("tbl"), tr = w("tr"), tc = w("tc"), sdt = w("sdt");
    sdt_content = w("sdtContent"), sdt_pr = w("sdtPr"), showing_placeholder = w("showingPlcHdr");
    r = w("r"), t = w("t"), tab = w("tab"), ptab = w("ptab"), cr = w("cr"), br = w("br");
    no_break_hyphen = w("noBreakHyphen"), p_pr = w("pPr"), p_style = w("pStyle");
    tc_pr = w("tcPr"), grid_span = w("gridSpan"), val = w("val"), type = w("type");
    checkbox14 = tree.expanded_name(W14_NS, "checkbox");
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
    const auto w = [&](std::string_view local) { return st.expanded_name(W_NS, local); };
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

void append_run_text(const xml::Tree& tree, const Names& names, NodeId run, std::string& out) {
  for (NodeId c = tree.first_child(run); c != NO_NODE; c = tree.next_sibling(c)) {
    const NameId name = tree.expanded(c);
    if (name == names.t) {
      out += tree.text(c);
    } else if (name == names.tab || name == names.ptab) {
      out += '\t';
    } else if (name == names.cr) {
      out += '\n';
    } else if (name == names.br) {
      const auto type = tree.attribute(c, names.type);
      if (!type || *type == "textWrapping") out += '\n';
    } else if (name == names.no_break_hyphen) {
      out += '-';
    }
  }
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

void append_runs(const xml::Tree& tree, const Names& names, NodeId parent, std::string& out) {
  for (NodeId c = tree.first_child(parent); c != NO_NODE; c = tree.next_sibling(c)) {
    const NameId name = tree.expanded(c);
    if (name == names.r) {
      append_run_text(tree, names, c, out);
    } else if (name == names.sdt) {
      if (hides_its_content(tree, names, c)) continue;
      const NodeId content = tree.first_child_named(c, names.sdt_content);
      if (content != NO_NODE) append_runs(tree, names, content, out);
    } else if (std::find(names.run_containers.begin(), names.run_containers.end(), name) !=
               names.run_containers.end()) {
      append_runs(tree, names, c, out);
    }
  }
}

// Depth-first search of the descendants of `n` for an element that satisfies `test`.
template <typename Test>
bool any_descendant(const xml::Tree& tree, NodeId n, const Test& test) {
  for (NodeId c = tree.first_child(n); c != NO_NODE; c = tree.next_sibling(c)) {
    if (test(c) || any_descendant(tree, c, test)) return true;
  }
  return false;
}

bool written_with_prefix(const xml::Name& name, std::string_view prefix, std::string_view local) {
  return name.prefix == prefix && name.local.starts_with(local);
}

}  // namespace

std::string Paragraph::text() const {
  std::string out;
  append_runs(tree_of(element_), names_of(element_), element_.node, out);
  return out;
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
  return any_descendant(tree, element_.node, [&](NodeId n) {
    return written_with_prefix(tree.name(n), "w14", "checkbox");
  });
}

bool Paragraph::has_checked_box() const {
  const xml::Tree& tree = tree_of(element_);
  return any_descendant(tree, element_.node, [&](NodeId n) {
    if (!written_with_prefix(tree.name(n), "w14", "checked")) return false;
    for (const auto& a : tree.attributes(n)) {
      const xml::Name& name = tree.attribute_name(a);
      if (name.prefix == "w14" && name.local == "val" && a.value == "1") return true;
      // A "/" ends the stretch of the start tag in which the value is looked for.
      if (a.value.find('/') != std::string_view::npos) return false;
    }
    return false;
  });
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
  const xml::Tree& tree = tree_of(element_);
  std::vector<Paragraph> out;
  for (NodeId c = tree.first_child(element_.node); c != NO_NODE; c = tree.next_sibling(c)) {
    if (tree.expanded(c) == names_of(element_).p) out.emplace_back(child(element_, c));
  }
  return out;
}

std::string Cell::text() const {
  std::string out;
  bool first = true;
  for (const Paragraph& p : paragraphs()) {
    if (!first) out += '\n';
    first = false;
    out += p.text();
  }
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
  const auto main_name =
      pkg.related_part("", package::REL_OFFICE_DOCUMENT, package::REL_OFFICE_DOCUMENT_STRICT);
  if (!main_name) {
    throw Failure(FailureKind::PackageNotFound,
                  "the package has no main document part (no office-document relationship "
                  "in _rels/.rels pointing to a part): not a word-processing document");
  }
  const std::optional<std::string> main_xml = pkg.read_part(*main_name);
  if (!main_xml)
    throw Failure(FailureKind::PackageNotFound, "part '" + *main_name + "' is missing");
  xml::Tree main = xml::Tree::parse(*main_xml, *main_name);

  const xml::Name& root = main.name(main.root());
  if (root.uri != W_NS || root.local != "document") {
    throw Failure(FailureKind::PackageNotFound,
                  "part '" + *main_name + "' is not a word-processing document");
  }
  if (main.first_child_named(main.root(), main.expanded_name(W_NS, "body")) == NO_NODE) {
    throw Failure(FailureKind::PackageNotFound, "part '" + *main_name + "' has no body");
  }

  std::optional<xml::Tree> styles;
  if (const auto styles_name =
          pkg.related_part(*main_name, package::REL_STYLES, package::REL_STYLES_STRICT)) {
    if (const auto styles_xml = pkg.read_part(*styles_name)) {
      styles = xml::Tree::parse(*styles_xml, *styles_name);
    }
  }
  return std::make_unique<detail::DocumentData>(std::move(main), std::move(styles));
}

}  // namespace

Document Document::open(const std::filesystem::path& path) {
  return Document(load(package::Package::open(path)));
}

Document Document::from_bytes(std::string package_bytes) {
  return Document(load(package::Package::from_bytes(std::move(package_bytes))));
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

void _collect_tc_elements(Element el, std::vector<Element>& out) {
  const xml::Tree& tree = tree_of(el);
  const Names& names = names_of(el);
  for (NodeId c = tree.first_child(el.node); c != NO_NODE; c = tree.next_sibling(c)) {
    const NameId name = tree.expanded(c);
    if (name == names.tc) {
      out.push_back(child(el, c));
    } else if (name == names.sdt) {
      const NodeId content = tree.first_child_named(c, names.sdt_content);
      if (content != NO_NODE) _collect_tc_elements(child(el, content), out);
    }
  }
}

std::vector<Cell> dedup_row_cells(const TableRow& row) {
  std::vector<Element> elements;
  _collect_tc_elements(row.element(), elements);
  std::vector<Cell> out;
  out.reserve(elements.size());
  for (const Element& e : elements) out.emplace_back(e, row.table());
  return out;
}

std::string cell_value_with_checkboxes(const Cell& cell) {
  std::string selected;
  bool any_option = false;
  for (const Paragraph& p : cell.paragraphs()) {
    const std::string full = p.text();
    const std::string_view label = text::trim(full);
    if (label.empty() || !p.has_checkbox()) continue;
    any_option = true;
    if (!p.has_checked_box()) continue;
    if (!selected.empty()) selected += "; ";
    selected += label;
  }
  if (!any_option) return std::string(text::trim(cell.text()));
  return selected;
}

}  // namespace quillmere::report_reader
