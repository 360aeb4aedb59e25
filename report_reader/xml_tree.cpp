#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "ooxml/libxml_reading.hpp"
#include "ooxml/names.hpp"
#include "ooxml/xml_scanner.hpp"
#include "report_reader/detail/xml_tree.hpp"
#include "report_reader/detail/xml_tree_builder.hpp"
#include "text/failure.hpp"

namespace quillmere::report_reader::xml {

namespace {

constexpr std::uint64_t FNV_OFFSET = 0xcbf29ce484222325ull;
constexpr std::uint64_t FNV_PRIME = 0x100000001b3ull;

std::uint64_t fnv(std::uint64_t h, std::string_view bytes) {
  for (const char c : bytes) h = (h ^ static_cast<unsigned char>(c)) * FNV_PRIME;
  return h;
}

std::uint32_t fold(std::uint64_t h) {
  return static_cast<std::uint32_t>(h ^ (h >> 32));
}

}  // namespace

void Tree::IdIndex::reserve(std::size_t ids) {
  std::size_t size = 16;
  while (size < 2 * ids) size *= 2;
  if (size <= slots_.size()) return;
  std::vector<Slot> bigger(size);
  for (const Slot& s : slots_) {
    if (s.id != NONE) place(bigger, s);
  }
  slots_ = std::move(bigger);
}

void Tree::IdIndex::add(std::uint32_t hash, std::uint32_t id) {
  if (2 * (used_ + 1) > slots_.size()) reserve(2 * (used_ + 1));
  place(slots_, {id, hash});
  ++used_;
}

void Tree::IdIndex::place(std::vector<Slot>& slots, Slot s) {
  const std::size_t mask = slots.size() - 1;
  std::size_t i = s.hash & mask;
  while (slots[i].id != NONE) i = (i + 1) & mask;
  slots[i] = s;
}

std::string_view Tree::NameBytes::keep(std::string_view s) {
  if (s.empty()) return {};
  if (s.size() > left_) {
    const std::size_t size = std::max(BLOCK, s.size());
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
    next_ = blocks_.back().get();
    left_ = size;
  }
  std::memcpy(next_, s.data(), s.size());
  const std::string_view kept(next_, s.size());
  next_ += s.size();
  left_ -= s.size();
  return kept;
}

std::uint32_t Tree::uri_hash(std::string_view uri) {
  return fold(fnv(FNV_OFFSET, uri));
}

std::uint32_t Tree::uri_number(std::string_view uri) const {
  return uri_index_.find(uri_hash(uri), [&](std::uint32_t u) { return uris_[u] == uri; });
}

std::uint64_t Tree::expanded_hash(std::uint32_t uri, std::string_view local) {
  return fnv((FNV_OFFSET ^ uri) * FNV_PRIME, local);
}

std::uint32_t TreeBuilder::uri_number(std::string_view uri) {
  // Strict Open XML writes the WordprocessingML vocabulary under a namespace of its own;
  // the tree files those names under the ordinary namespace, so readers see one vocabulary.
  if (uri == ooxml::WORD.strict) uri = ooxml::WORD.transitional;
  if (const std::uint32_t known = tree.uri_number(uri); known != Tree::IdIndex::NONE) return known;
  const auto number = static_cast<std::uint32_t>(tree.uris_.size());
  tree.uris_.push_back(tree.name_bytes_.keep(uri));
  tree.uri_index_.add(Tree::uri_hash(uri), number);
  return number;
}

NameId TreeBuilder::intern(std::uint32_t uri, std::string_view local, std::string_view prefix) {
  const std::uint64_t expanded_hash = Tree::expanded_hash(uri, local);
  // The prefix after a zero byte, which no name holds: "a" + "bc" and "ab" + "c" hash apart.
  const std::uint32_t hash = fold(fnv(fnv(expanded_hash, std::string_view("\0", 1)), prefix));
  const auto same_expanded = [&](std::uint32_t e) {
    return tree.expanded_[e].uri == uri && tree.expanded_[e].local == local;
  };
  const NameId known = name_index.find(hash, [&](NameId id) {
    const Name& n = tree.names_[id];
    return n.prefix == prefix && same_expanded(n.expanded);
  });
  if (known != Tree::IdIndex::NONE) return known;

  NameId expanded = tree.expanded_index_.find(fold(expanded_hash), same_expanded);
  if (expanded == Tree::IdIndex::NONE) {
    expanded = static_cast<NameId>(tree.expanded_.size());
    tree.expanded_.push_back({uri, tree.name_bytes_.keep(local)});
    tree.expanded_index_.add(fold(expanded_hash), expanded);
  }
  const auto id = static_cast<NameId>(tree.names_.size());
  tree.names_.push_back(
      Name{tree.uris_[uri], tree.expanded_[expanded].local, tree.name_bytes_.keep(prefix), expanded});
  name_index.add(hash, id);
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
  QUILLMERE_XML_HOT NameId name_of(const ooxml::ScannedName& n) {
    if (n.kept_for != n.ns_id) [[unlikely]] {
      keep_name(n);
    }
    return n.kept;
  }
  // Out of the scanner's loop: a part meets each written name here once per namespace.
  void keep_name(const ooxml::ScannedName& n) {
    n.kept = b_.intern(uri_number(n), n.local, n.prefix);
    n.kept_for = n.ns_id;
  }
  // The tree's number of `n`'s namespace, found once per namespace of the reading.
  std::uint32_t uri_number(const ooxml::ScannedName& n) {
    if (n.ns_id >= uri_numbers_.size()) uri_numbers_.resize(n.ns_id + 1, UNKNOWN);
    std::uint32_t& number = uri_numbers_[n.ns_id];
    if (number == UNKNOWN) number = b_.uri_number(n.ns);
    return number;
  }

  static constexpr std::uint32_t UNKNOWN = UINT32_MAX;
  TreeBuilder b_;  // held here, so that the scanner reaches it in one step
  std::vector<std::uint32_t> uri_numbers_;  // by the reading's number of a namespace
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
  const std::uint32_t number = uri_number(uri);
  if (number == IdIndex::NONE) return NO_NAME;
  const NameId id = expanded_index_.find(fold(expanded_hash(number, local)), [&](NameId e) {
    return expanded_[e].uri == number && expanded_[e].local == local;
  });
  return id == IdIndex::NONE ? NO_NAME : id;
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
