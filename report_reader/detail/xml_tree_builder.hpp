// What both readers of a part (the scanner and libxml2's SAX2 parser) build a Tree with:
// names interned once per distinct name, elements opened and closed, the text of leaf
// elements appended straight into the tree's character store.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "report_reader/detail/xml_tree.hpp"

namespace quillmere::report_reader::xml {

struct TreeBuilder {
  Tree tree;
  std::vector<NodeId> open;  // the path from the root to the current element
  std::size_t max_depth = 0;
  Tree::IdIndex name_index;  // written names by namespace, local name and prefix

  /// The number of namespace `uri` in the tree, made on its first use: what intern takes.
  /// Strict WordprocessingML's namespace is given the ordinary one's number.
  std::uint32_t uri_number(std::string_view uri);

  /// The id of the name {uri}local written with `prefix` (`uri` a uri_number), made on its
  /// first use.
  NameId intern(std::uint32_t uri, std::string_view local, std::string_view prefix);

  /// Room for the tree of a part of `xml_bytes` bytes, as documents of Word run: a quarter
  /// of it text and values, an element every 64 bytes and an attribute every 64, and some
  /// 100 distinct names in a large part, a handful in a small one (rooms grown one by one
  /// cost more than the rest of the interning).
  void reserve_for(std::size_t xml_bytes) {
    tree.chars_.reserve(xml_bytes / 4);
    tree.nodes_.reserve(xml_bytes / 64);
    tree.attrs_.reserve(xml_bytes / 64);
    const std::size_t names = xml_bytes < 4096 ? 16 : 128;
    tree.names_.reserve(names);
    tree.expanded_.reserve(names);
    tree.expanded_index_.reserve(names);
    name_index.reserve(names);
  }
  bool empty() const { return tree.nodes_.empty(); }
  Tree finish() {
    tree.chars_.shrink_to_fit();
    return std::move(tree);
  }

  /// Whether one more element would nest deeper than `max_depth`.
  bool full() const { return open.size() >= max_depth; }

  /// Opens a child of the current element (the root when none is open) with `attributes`
  /// attributes, which follow with add_attribute before anything else is added (counted
  /// here once, not per attribute: a tag of Word's has some three).
  void open_element(NameId name, std::size_t attributes);
  void add_attribute(NameId name, std::string_view value);
  void close_element() { open.pop_back(); }

  /// Character data of the current element: kept while it has no child element.
  void characters(std::string_view text) {
    if (open.empty() || text.empty()) return;
    Tree::Node& node = tree.nodes_[open.back()];
    if (node.first_child != NO_NODE) return;
    // Nothing else is stored while a leaf's text arrives, so its pieces are contiguous.
    if (node.text_length == 0) node.text_offset = static_cast<std::uint32_t>(tree.chars_.size());
    tree.chars_.append(text);
    node.text_length += static_cast<std::uint32_t>(text.size());
  }
};

}  // namespace quillmere::report_reader::xml
