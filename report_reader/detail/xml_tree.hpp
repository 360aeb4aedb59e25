// A compact, read-only element tree of one XML part, built in one pass: by the scanner
// (ooxml/xml_scanner.hpp) for the parts word processors write, by libxml2's SAX2 parser
// (ooxml/libxml_reading.hpp) for any other, both into one sink (xml_tree.cpp). It keeps what the readers use: element names (namespace, local name and the prefix
// as written), attributes in document order, and the text of elements that hold no child
// element.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report_reader/limits.hpp"

namespace quillmere::report_reader::xml {

using NodeId = std::uint32_t;
using NameId = std::uint32_t;
inline constexpr NodeId NO_NODE = UINT32_MAX;
inline constexpr NameId NO_NAME = UINT32_MAX;

/// A name as written: `expanded` is the same for every prefix of one namespace and local
/// name, so expanded names compare by one integer. Its strings live as long as the tree.
struct Name {
  std::string_view uri;
  std::string_view local;
  std::string_view prefix;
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

  // Ids filed by a hash of what they stand for, the caller saying which id matches: open
  // addressing on a power of two of slots, never more than half full. A part names some 100
  // distinct names (a relationships part five), so a lookup costs a probe or two and no
  // allocation, where a standard map allocates a node and a key per name.
  class IdIndex {
   public:
    static constexpr std::uint32_t NONE = UINT32_MAX;
    /// Room for `ids` ids before the slots grow.
    void reserve(std::size_t ids);
    /// The id filed under `hash` for which `same(id)` holds, or NONE.
    template <typename Same>
    std::uint32_t find(std::uint32_t hash, Same&& same) const {
      if (slots_.empty()) return NONE;
      const std::size_t mask = slots_.size() - 1;
      for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot& s = slots_[i];
        if (s.id == NONE) return NONE;
        if (s.hash == hash && same(s.id)) return s.id;
      }
    }
    /// Files `id`, not filed yet, under `hash`.
    void add(std::uint32_t hash, std::uint32_t id);

   private:
    struct Slot {
      std::uint32_t id = NONE;
      std::uint32_t hash = 0;
    };
    static void place(std::vector<Slot>& slots, Slot s);
    std::vector<Slot> slots_;
    std::size_t used_ = 0;
  };

  // Bytes at addresses that never change while the tree lives, moved or not: the names'
  // strings, which Name views.
  class NameBytes {
   public:
    std::string_view keep(std::string_view s);

   private:
    // A part's names take some 1,500 bytes; a name longer than a block gets one of its own.
    static constexpr std::size_t BLOCK = 2048;
    std::vector<std::unique_ptr<char[]>> blocks_;
    char* next_ = nullptr;
    std::size_t left_ = 0;
  };

  // An expanded name: the number of its namespace (its place in uris_) and its local name.
  struct Expanded {
    std::uint32_t uri;
    std::string_view local;
  };

  /// The number of namespace `uri`, or NONE when no name of the part is in it.
  std::uint32_t uri_number(std::string_view uri) const;
  /// The hash uri_index_ files a namespace under. A part may bind thousands of namespaces,
  /// so they are found by hash too, not one by one.
  static std::uint32_t uri_hash(std::string_view uri);
  /// FNV-1a of namespace number `uri` and `local`: expanded_index_ files an expanded name
  /// under it folded to 32 bits, and a written name's hash goes on from it with its prefix.
  static std::uint64_t expanded_hash(std::uint32_t uri, std::string_view local);

  std::vector<Node> nodes_;
  std::vector<StoredAttribute> attrs_;
  std::vector<Name> names_;
  std::string chars_;  ///< texts and attribute values, back to back
  NameBytes name_bytes_;
  std::vector<std::string_view> uris_;  ///< each namespace of a name once, in name_bytes_
  IdIndex uri_index_;
  std::vector<Expanded> expanded_;      ///< by expanded id
  IdIndex expanded_index_;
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
