#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

#include "ooxml/libxml_reading.hpp"
#include "ooxml/names.hpp"
#include "ooxml/xml_scanner.hpp"
#include "report_reader/detail/xml_tree.hpp"
#include "report_reader/detail/xml_tree_builder.hpp"
#include "text/failure.hpp"

namespace quillmere::report_reader::xml {

NameId TreeBuilder::intern(std::string_view uri, std::string_view local, std::string_view prefix) {
  // Strict Open XML writes the WordprocessingML vocabulary under a namespace of its own;
  // the tree files those names under the ordinary namespace, so readers see one vocabulary.
  if (uri == ooxml::WORD.strict) uri = ooxml::WORD.transitional;
  key.clear();
  key.append(prefix).push_back('\0');
  key.append(local).push_back('\0');
  key.append(uri);
  if (auto it = name_index.find(std::string_view(key)); it != name_index.end()) return it->second;

  const std::string_view expanded_key = std::string_view(key).substr(prefix.size() + 1);
  NameId expanded;
  if (auto it = tree.expanded_index_.find(expanded_key); it != tree.expanded_index_.end()) {
    expanded = it->second;
  } else {
    expanded = static_cast<NameId>(tree.expanded_index_.size());
    tree.expanded_index_.emplace(std::string(expanded_key), expanded);
  }
  const auto id = static_cast<NameId>(tree.names_.size());
  tree.names_.push_back(Name{std::string(uri), std::string(local), std::string(prefix), expanded});
  name_index.emplace(key, id);
  return id;
}

void TreeBuilder::open_element(NameId name, std::size_t attributes) {
  const auto id = static_cast<NodeId>(tree.nodes_.size());
  if (!open.empty()) {
    Tree::Node& parent = tree.nodes_[open.back()];
    // Text before the first child is layout between elements, not content: it was the
    // last thing stored, so its room is given back.
    if (parent.text_length != 0) tree.chars_.resize(parent.text_offset);
    parent.text_length = 0;
    if (parent.last_child == NO_NODE) {
      parent.first_child = id;
    } else {
      tree.nodes_[parent.last_child].next_sibling = id;
    }
    parent.last_child = id;
  }
  Tree::Node node;
  node.name = name;
  node.attr_begin = static_cast<std::uint32_t>(tree.attrs_.size());
  node.attr_count = static_cast<std::uint32_t>(attributes);
  tree.nodes_.push_back(node);
  open.push_back(id);
}

void TreeBuilder::add_attribute(NameId name, std::string_view value) {
  const auto offset = static_cast<std::uint32_t>(tree.chars_.size());
  tree.chars_.append(value);
  tree.attrs_.push_back({name, offset, static_cast<std::uint32_t>(value.size())});
}

namespace {

// libxml2 refuses an element nested below 256 others unless told XML_PARSE_HUGE; the
// scanner declines before either that or the caller's depth is reached, so libxml2 words it.
constexpr std::size_t LIBXML_DEPTH = 256;
// libxml2 refuses values, comments and CDATA sections past 10,000,000 bytes; Word's values
// are under a kilobyte, so the scanner declines far below that.
constexpr std::size_t MAX_SCANNED_VALUE = 1'000'000;

// The readings' side of a TreeBuilder: each written name interned once per namespace it is
// bound to, the id kept with the name.
class TreeSink final : public ooxml::ScanSink {
 public:
  /// A tree of a part of `xml_bytes` bytes, no deeper than `max_depth`.
  TreeSink(std::size_t xml_bytes, std::size_t max_depth) {
    b_.max_depth = max_depth;
    b_.reserve_for(xml_bytes);
  }
  TreeBuilder& builder() { return b_; }

  // Inlined into the scanner's start-tag step, as the tree's side of a tag is small and runs
  // for every element of the part.
  QUILLMERE_XML_HOT void start(const ooxml::ScannedName& element,
                               const std::vector<ooxml::ScannedAttribute>& attributes) override {
    b_.open_element(name_of(element), attributes.size());
    for (const ooxml::ScannedAttribute& a : attributes) {
      b_.add_attribute(name_of(*a.name), a.value);
    }
  }
  void end(const ooxml::ScannedName&) override { b_.close_element(); }
  void text(std::string_view chars) override { b_.characters(chars); }

 private:
  NameId name_of(const ooxml::ScannedName& n) {
    if (n.kept_for != n.ns_id) {
      n.kept = b_.intern(n.ns, n.local, n.prefix);
      n.kept_for = n.ns_id;
    }
    return n.kept;
  }

  TreeBuilder b_;  // held here, so that the scanner reaches it in one step
};

}  // namespace

std::optional<Tree> scan_tree(std::string_view xml, std::size_t max_depth) {
  TreeSink sink(xml.size(), max_depth);
  ooxml::XmlScanner scanner({.max_carry = MAX_SCANNED_VALUE,
                             .max_depth = std::min(max_depth, LIBXML_DEPTH),
                             .cdata = true});
  if (!scanner.scan(xml, true, sink)) return std::nullopt;
  return sink.builder().finish();
}

namespace {

[[noreturn]] void fail(std::string_view part, const std::string& why) {
  throw Failure(FailureKind::XMLSyntaxError, std::string(part) + ": " + why);
}

bool too_large(std::string_view xml) {
  return xml.size() > static_cast<std::size_t>(std::numeric_limits<int>::max());
}

}  // namespace

Tree Tree::parse(std::string_view xml, std::string_view part, std::size_t max_depth) {
  if (too_large(xml)) fail(part, "part too large to parse");
  if (std::optional<Tree> scanned = scan_tree(xml, max_depth)) return std::move(*scanned);
  return parse_with_libxml2(xml, part, max_depth);
}

Tree parse_with_libxml2(std::string_view xml, std::string_view part, std::size_t max_depth) {
  if (too_large(xml)) fail(part, "part too large to parse");
  TreeSink sink(xml.size(), max_depth);
  TreeBuilder& b = sink.builder();
  const ooxml::LibxmlReading read = ooxml::read_with_libxml2(xml, sink, max_depth, "malformed XML");
  using Stop = ooxml::LibxmlReading::Stop;
  switch (read.stop) {
    case Stop::TOO_DEEP:
      fail(part, "elements nest deeper than " + std::to_string(max_depth) + " levels");
    case Stop::DOCUMENT_TYPE:
      fail(part, "a document type declaration (DOCTYPE) is not allowed");
    case Stop::ERROR:
      fail(part, read.error);
    case Stop::NONE:
      break;
  }
  if (!read.well_formed) fail(part, "malformed XML");
  if (b.empty()) fail(part, "no root element");
  return b.finish();
}

NameId Tree::expanded_name(std::string_view uri, std::string_view local) const {
  std::string key;
  key.reserve(local.size() + uri.size() + 1);
  key.append(local).push_back('\0');
  key.append(uri);
  const auto it = expanded_index_.find(std::string_view(key));
  return it == expanded_index_.end() ? NO_NAME : it->second;
}

std::optional<std::string_view> Tree::attribute(NodeId n, NameId attr) const {
  if (attr == NO_NAME) return std::nullopt;
  const Node& node = nodes_[n];
  for (std::uint32_t i = 0; i < node.attr_count; ++i) {
    const StoredAttribute& a = attrs_[node.attr_begin + i];
    if (names_[a.name].expanded == attr) {
      return std::string_view(chars_).substr(a.offset, a.length);
    }
  }
  return std::nullopt;
}

std::vector<Tree::Attribute> Tree::attributes(NodeId n) const {
  const Node& node = nodes_[n];
  std::vector<Attribute> out;
  out.reserve(node.attr_count);
  for (std::uint32_t i = 0; i < node.attr_count; ++i) {
    const StoredAttribute& a = attrs_[node.attr_begin + i];
    out.push_back({a.name, std::string_view(chars_).substr(a.offset, a.length)});
  }
  return out;
}

NodeId Tree::first_child_named(NodeId n, NameId child) const {
  if (child == NO_NAME) return NO_NODE;
  for (NodeId c = first_child(n); c != NO_NODE; c = next_sibling(c)) {
    if (expanded(c) == child) return c;
  }
  return NO_NODE;
}

}  // namespace quillmere::report_reader::xml
