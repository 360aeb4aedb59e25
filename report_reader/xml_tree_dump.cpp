// A tree as text, for the tests that hold the scanner's trees against libxml2's: each node
// on a line of its own, indented by depth, with the ids of its name so that the two readers
// must also number names alike.
#include <string>
#include <utility>
#include <vector>

#include "report_reader/detail/xml_tree.hpp"

namespace quillmere::report_reader::xml {

namespace {

// Bytes outside printable ASCII as \xHH, so that white space and odd characters show.
void append_quoted(std::string& out, std::string_view text) {
  static constexpr char HEX[] = "0123456789abcdef";
  out.push_back('"');
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x7f || c == '"' || c == '\\') {
      out.append("\\x").push_back(HEX[u >> 4]);
      out.push_back(HEX[u & 15]);
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
}

void append_name(std::string& out, const Tree& tree, NameId id, const Name& name) {
  out.append("#").append(std::to_string(id)).append("/").append(std::to_string(name.expanded));
  out.append(" {").append(name.uri).append("}").append(name.prefix).append(":").append(name.local);
  // The expanded id must be what a reader looks the name up by.
  if (tree.expanded_name(name.uri, name.local) != name.expanded) out.append(" (lookup differs)");
}

void append_node(std::string& out, const Tree& tree, NodeId n, NameId id, std::size_t depth) {
  out.append(2 * depth, ' ').append(std::to_string(n)).append(" ");
  const Name& name = tree.name(n);
  append_name(out, tree, id, name);
  for (const Tree::Attribute& a : tree.attributes(n)) {
    out.append(" @");
    append_name(out, tree, a.name, tree.attribute_name(a));
    out.append("=");
    append_quoted(out, a.value);
    if (tree.attribute(n, tree.attribute_name(a).expanded) == std::nullopt) out.append(" (lost)");
  }
  if (tree.first_child(n) == NO_NODE) {
    out.append(" text=");
    append_quoted(out, tree.text(n));
  } else if (!tree.text(n).empty()) {
    out.append(" (text beside children)");
  }
  out.push_back('\n');
}

}  // namespace

std::string dump(const Tree& tree) {
  std::string out = "nodes " + std::to_string(tree.size()) + "\n";
  // Depth first, as the nodes were opened; an explicit stack, as trees nest to the limit.
  std::vector<std::pair<NodeId, std::size_t>> stack;
  if (tree.root() != NO_NODE) stack.push_back({tree.root(), 0});
  while (!stack.empty()) {
    const auto [n, depth] = stack.back();
    stack.pop_back();
    append_node(out, tree, n, tree.nodes_[n].name, depth);  // dump is a friend of Tree
    std::vector<NodeId> children;
    for (NodeId c = tree.first_child(n); c != NO_NODE; c = tree.next_sibling(c)) {
      children.push_back(c);
    }
    for (auto it = children.rbegin(); it != children.rend(); ++it)
      stack.push_back({*it, depth + 1});
  }
  return out;
}

}  // namespace quillmere::report_reader::xml
