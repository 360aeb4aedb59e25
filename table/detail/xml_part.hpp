// One XML part of a workbook as a sequence of nodes (start and end of elements, text): the
// part is inflated in pieces, each piece read into a batch of nodes that the reader then
// walks. Only a piece's nodes are held at a time. The scanner reads the pieces; where it
// declines, libxml2's SAX2 push parser reads the part again from its start, and the nodes
// the reader already had are dropped from its reading, so the reader sees one sequence of
// nodes and every failure in libxml2's words. (Starting the reader of the part over instead
// would have to undo what it did so far: rows kept, cells and text counted against limits.)
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ooxml/libxml_reading.hpp"
#include "ooxml/opc.hpp"
#include "ooxml/xml_scanner.hpp"
#include "table/detail/xlsx_read_context.hpp"

namespace quillmere::table::detail {

/// How an XmlPart reads: the defaults are the reader's; tests and the fuzz target compare
/// the two readings and cut parts into small pieces.
struct XmlPartOptions {
  bool scan = true;  ///< false: libxml2 alone
  /// Inflated bytes read at a time: 64 KiB keeps a batch in the cache.
  std::size_t piece_bytes = 64 * 1024;
  /// The most bytes the scanner carries from one piece to the next (one token); a cell's raw
  /// text, the longest token a workbook needs, is at most 229,369 bytes.
  std::size_t max_carry = 1024 * 1024;
};

class XmlPart : private ooxml::ScanSink {
 public:
  /// Opens part `name` at `entry` of `package` for the read `ctx`.
  XmlPart(const ooxml::opc::Package& package, std::uint64_t entry, std::string name,
          ReadContext& ctx, const XmlPartOptions& options = {});
  XmlPart(const XmlPart&) = delete;
  XmlPart& operator=(const XmlPart&) = delete;
  ~XmlPart();

  const std::string& name() const { return name_; }

  /// True until the scanner declines the part (libxml2 then reads it).
  bool scanning() const { return scanner_ != nullptr; }

  /// Moves to the next node: false at the end of the part. Fails on a limit (elements
  /// nested deeper than the read's xml_depth among them), malformed XML or a document type
  /// declaration.
  bool next();

  bool is_element() const { return node().type == START; }
  bool is_end() const { return node().type == END; }
  bool is_text() const { return node().type == TEXT; }
  bool is_empty_element() const { return node().empty; }
  int depth() const { return node().depth; }
  std::string_view local_name() const { return node().local; }
  std::string_view ns() const { return node().ns; }
  std::string_view value() const { return view(node().value); }

  /// True when the node is the element (start or end) `local` of the workbook vocabulary.
  bool is_main(std::string_view local) const { return node().main && node().local == local; }

  /// Calls `f(ns, local_name, value)` for each attribute of the current element.
  template <typename F>
  void for_each_attribute(F&& f) const {
    const Node& n = node();
    for (std::size_t i = n.first_attribute; i < n.first_attribute + n.attribute_count; ++i) {
      const Attribute& a = attributes_[i];
      f(a.ns, a.local, view(a.value));
    }
  }

  /// The attribute `local` without a namespace, or nothing.
  std::optional<std::string> attribute(std::string_view local) const;

  /// The failure text of a part with a document type declaration.
  static std::string document_type_text(std::string_view part);

 private:
  enum Type : std::uint8_t { START, END, TEXT };

  // A piece of strings_.
  struct Span {
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
  };
  // Names and namespaces are the reading's own strings, which live as long as it.
  struct Node {
    Type type = TEXT;
    bool empty = false;  // a start tag with its end tag right after it
    bool main = false;   // in the workbook vocabulary's namespace
    int depth = 0;
    std::string_view local;
    std::string_view ns;
    Span value;  // of a text node
    std::uint32_t first_attribute = 0;
    std::uint32_t attribute_count = 0;
  };
  struct Attribute {
    std::string_view ns;
    std::string_view local;
    Span value;
  };

  // What the reader has had of the part, as libxml2's callbacks count it: elements started
  // and ended (an empty one counts twice), and bytes of text since the last of them.
  struct Events {
    std::uint64_t elements = 0;
    std::uint64_t text = 0;
  };

  const Node& node() const { return nodes_[current_]; }
  std::string_view view(Span s) const {
    return std::string_view(strings_).substr(s.offset, s.size);
  }

  void keep_current_only();
  void count_handed(std::size_t count);
  void read_with_libxml2();
  // The nodes of either reading; those libxml2 gives again after a decline are dropped.
  void start(const ooxml::ScannedName& element,
             const std::vector<ooxml::ScannedAttribute>& attributes) override;
  void end(const ooxml::ScannedName& element) override;
  void text(std::string_view chars) override;
  bool main_namespace(const ooxml::ScannedName& element);
  ooxml::ScanSink& sink() { return *this; }
  int enter_element();
  void add_end(Node n);
  Span keep(const char* data, std::size_t size);
  void parse_piece();
  bool declares_document_type(std::string_view bytes);
  bool unread_last(Type type) const;

  const ooxml::opc::Package& package_;
  std::uint64_t entry_;
  std::string name_;
  std::optional<ooxml::opc::PartStream> stream_;
  ReadContext& ctx_;
  XmlPartOptions options_;
  std::unique_ptr<ooxml::XmlScanner> scanner_;
  std::unique_ptr<ooxml::LibxmlPushReading> libxml_;  // once the scanner declined, or not used
  Events handed_;                                     // while scanning
  Events replayed_;             // libxml2's events still to drop, after a decline
  std::uint64_t inflated_ = 0;  // of this reading of the part
  std::uint64_t counted_ = 0;   // against the read's limits, over both readings
  std::unique_ptr<char[]> piece_;
  std::vector<Node> nodes_;
  std::vector<Attribute> attributes_;
  std::string strings_;  // every text of the batch's nodes
  std::size_t current_ = static_cast<std::size_t>(-1);
  int depth_ = 0;
  bool finished_ = false;
  bool in_prolog_ = true;            // before the root element
  std::size_t doctype_matched_ = 0;  // characters of "<!DOCTYPE" just read
};

}  // namespace quillmere::table::detail
