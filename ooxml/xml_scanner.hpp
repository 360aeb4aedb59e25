// The workbook reader's own reading of an XML part, piece by piece as the part is inflated:
// it hands XmlPart the nodes that libxml2's SAX2 pass would give (start and end of elements
// with their namespaces and attributes, texts with line ends and references as libxml2 gives
// them) and declines whatever it does not read itself, so that XmlPart then reads the part
// with libxml2 and every failure keeps libxml2's words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ooxml/xml_chars.hpp"

namespace quillmere::ooxml {

/// An attribute as the scanner hands it on: its value with references decoded and white
/// space normalised.
struct ScannedAttribute {
  std::string_view ns;
  std::string_view local;
  std::string_view value;
};

/// What receives the scanner's nodes, in document order, as libxml2's SAX2 callbacks would
/// receive them: an empty element is a start and an end; a text may come in several calls.
/// Names and namespaces live as long as the scanner.
class ScanSink {
 public:
  virtual void start(std::string_view local, std::string_view ns, bool main,
                     const std::vector<ScannedAttribute>& attributes) = 0;
  virtual void end(std::string_view local, std::string_view ns, bool main) = 0;
  virtual void text(std::string_view chars) = 0;

 protected:
  ~ScanSink() = default;
};

class XmlScanner {
 public:
  /// `max_carry`: the most bytes one token (a text, a tag) may hold across pieces; past it
  /// the scanner declines. Workbook texts stay under a cell's 229,369 raw bytes.
  explicit XmlScanner(std::size_t max_carry);

  /// Reads `piece`, the part's next bytes, after what was left of the last piece, and hands
  /// `sink` every node complete by then (`last`: the part ends here, and must end well).
  /// False to decline; the scanner is not called again after that.
  bool scan(std::string_view piece, bool last, ScanSink& sink);

 private:
  using UriId = xml_chars::UriId;
  using PrefixId = xml_chars::PrefixId;
  struct KnownName {
    PrefixId prefix = 0;
    std::string_view local;
    std::string_view whole;  // as written, "prefix:local"
  };
  struct Open {
    const KnownName* name;
    UriId uri;
    std::size_t bindings;  // the bindings' mark as it opened
  };
  struct RawAttribute {
    xml_chars::QName name;
    std::size_t offset = 0;  // of its value in scratch_
    std::size_t length = 0;
  };
  enum class Step { DONE, SHORT, BAD };

  Step token(ScanSink& sink);
  Step prolog_token(ScanSink& sink);
  bool may_open_declaration() const;
  Step declaration();
  Step starts_comment() const;
  Step comment();
  Step processing_instruction();
  Step start_tag(ScanSink& sink);
  Step end_tag(ScanSink& sink);
  Step text(ScanSink& sink);
  Step name(xml_chars::QName& out);
  Step ncname(std::uint64_t& hash);
  Step reference(std::string& out);
  Step attribute_value(RawAttribute& a);
  Step chars_until(std::string_view stop);
  bool open(const xml_chars::QName& element, bool empty, ScanSink& sink);
  bool declare(const RawAttribute& a);
  const KnownName& known(xml_chars::NameTable<const KnownName*>& table, const xml_chars::QName& q,
                         PrefixId unprefixed);
  PrefixId prefix_id(std::string_view prefix);
  UriId uri_id(std::string_view uri);
  void close(ScanSink& sink);
  bool at(std::string_view s) const;
  Step need(std::size_t n) const;

  std::size_t max_carry_;
  std::string buffer_;  // the bytes left of the last piece (then this piece's, after them)
  const char* p_ = nullptr;
  const char* end_ = nullptr;
  bool last_ = false;
  bool started_ = false;  // past the byte order mark and declaration
  bool root_done_ = false;
  std::vector<Open> open_;
  xml_chars::NamespaceBindings bindings_;
  std::deque<std::string> uris_;
  std::vector<char> uri_main_;  // per namespace: the workbook vocabulary's
  std::unordered_map<std::string_view, UriId> uri_ids_;
  std::unordered_map<std::string_view, PrefixId> prefixes_;
  std::deque<std::string> names_;  // every name written, kept for the tables' keys
  std::deque<KnownName> known_;
  xml_chars::NameTable<const KnownName*> element_names_;
  xml_chars::NameTable<const KnownName*> attribute_names_;
  std::vector<RawAttribute> attributes_;
  std::size_t bindings_mark_ = 0;  // the bindings' mark as the tag being read opened
  std::vector<ScannedAttribute> scanned_;
  std::vector<UriId> attribute_uris_;  // of scanned_
  std::string scratch_;
};

}  // namespace quillmere::ooxml
