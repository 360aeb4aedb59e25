// A compact, read-only element tree of one XML part, built in one pass: by the scanner
// (ooxml/xml_scanner.hpp) for the parts word processors write, by libxml2's SAX2 parser
// (ooxml/libxml_reading.hpp) for any other, both into one sink (xml_tree.cpp). It keeps what the readers use: element names (namespace, local name and the prefix
// as written), attributes in document order, and the text of elements that hold no child
// element.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "report_reader/limits.hpp"

namespace quillmere::report_reader::xml {

using NodeId = std::uint32_t;
using NameId = std::uint32_t;
inline constexpr NodeId NO_NODE = UINT32_MAX;
inline constexpr NameId NO_NAME = UINT32_MAX;

/// A name as written: `expanded` is the same for every prefix of one namespace and local
/// name, so expanded names compare by one integer.
struct Name {
  std::string uri;
  std::string local;
  std::string prefix;
  NameId expanded;
};

class Tree {
 public:
  /// Parses `xml` without network access, DTDs or entity substitution; `part` names the
  /// part in failure messages. Fails with XMLSyntaxError, also when elements nest deeper
  /// than `max_depth`.
  static Tree parse(std::string_view xml, std::string_view part,
                    std::size_t max_depth = limits::MAX_XML_DEPTH);

  NodeId root() const { return nodes_.empty() ? NO_NODE : 0; }
  NodeId first_child(NodeId n) const { return nodes_[n].first_child; }
  NodeId next_sibling(NodeId n) const { return nodes_[n].next_sibling; }

  /// The expanded name of node `n`, for comparison with `expanded_name(...)`.
  NameId expanded(NodeId n) const { return names_[nodes_[n].name].expanded; }
  const Name& name(NodeId n) const { return names_[nodes_[n].name]; }

  /// The id of the expanded name {uri}local, or NO_NAME when no element or attribute of the
  /// part carries it.
  NameId expanded_name(std::string_view uri, std::string_view local) const;

  /// The text of a node that holds no child element (empty for others).
  std::string_view text(NodeId n) const {
    return std::string_view(chars_).substr(nodes_[n].text_offset, nodes_[n].text_length);
  }

  /// The value of the attribute of `n` with expanded name `attr`, if it has one.
  std::optional<std::string_view> attribute(NodeId n, NameId attr) const;

  struct Attribute {
    NameId name;  ///< the attribute's name as written (see attribute_name)
    std::string_view value;
  };
  /// The attributes of node `n` in document order.
  std::vector<Attribute> attributes(NodeId n) const;
  const Name& attribute_name(const Attribute& a) const { return names_[a.name]; }

  /// The first child of `n` with expanded name `child`, or NO_NODE.
  NodeId first_child_named(NodeId n, NameId child) const;

  std::size_t size() const { return nodes_.size(); }

 private:
  friend struct TreeBuilder;
  friend std::string dump(const Tree& tree);

  struct Node {
    NameId name = NO_NAME;
    NodeId first_child = NO_NODE;
    NodeId last_child = NO_NODE;
    NodeId next_sibling = NO_NODE;
    std::uint32_t text_offset = 0;
    std::uint32_t text_length = 0;
    std::uint32_t attr_begin = 0;
    std::uint32_t attr_count = 0;
  };
  struct StoredAttribute {
    NameId name;
    std::uint32_t offset;
    std::uint32_t length;
  };

  std::vector<Node> nodes_;
  std::vector<StoredAttribute> attrs_;
  std::vector<Name> names_;
  /// Looks a std::string key up by a string_view, without building a string.
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const noexcept {
      return std::hash<std::string_view>{}(key);
    }
  };
  using NameIndex = std::unordered_map<std::string, NameId, KeyHash, std::equal_to<>>;

  std::string chars_;         ///< texts and attribute values, back to back
  NameIndex expanded_index_;  ///< local \0 uri
};

/// The scanner's tree of `xml`, or nullopt when the part holds anything it does not read
/// itself (a DOCTYPE, another encoding, an entity of a DTD, nesting near a limit, any
/// error): Tree::parse then reads the same bytes with libxml2, which gives the same tree or
/// today's failure. What it accepts, libxml2 accepts and reads into the same tree.
std::optional<Tree> scan_tree(std::string_view xml, std::size_t max_depth);

/// libxml2's reading of `xml`, as Tree::parse gives it when the scanner declines.
Tree parse_with_libxml2(std::string_view xml, std::string_view part, std::size_t max_depth);

/// Every node (its name, attributes and text) and every name id of `tree` as lines of text,
/// for the tests: two trees read the same to every reader when their dumps are equal.
std::string dump(const Tree& tree);

}  // namespace quillmere::report_reader::xml
