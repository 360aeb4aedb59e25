// The one reading of an XML part that the system does itself, piece by piece as the part
// is inflated or in one piece when it is whole in memory: it hands a sink the nodes that
// libxml2's SAX2 pass would give (start and end of elements with their names, namespaces and
// attributes, texts with line ends and references as libxml2 gives them) and declines
// whatever it does not read itself, so that the reader then reads the part with libxml2 and
// every failure keeps libxml2's words. The document reader's tree and the workbook reader's
// nodes are its two sinks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ooxml/detail/xml_chars.hpp"

namespace quillmere::ooxml {

/// A name as the scanner hands it on. Its strings live as long as the scanner (for a part
/// read in one last piece, as long as that piece).
struct ScannedName {
  std::string_view local;
  std::string_view prefix;  ///< as written; empty for none
  std::string_view ns;      ///< the namespace name it is bound to; empty for none
  /// The same number for the same namespace, numbered from 0 up as the reading meets them,
  /// so that a sink may keep what it made of a namespace in a vector by this number.
  xml_chars::UriId ns_id = xml_chars::NO_URI;
  /// The sink's own: one number it made of this written name (an interned id, a flag) while
  /// the name was bound to namespace `kept_for`. The reading hands on the same written name
  /// as the same ScannedName each time and never touches these, so a sink looks up each
  /// name once per namespace; a prefix bound anew shows as another `ns_id`.
  mutable xml_chars::UriId kept_for = xml_chars::UNBOUND;
  mutable std::uint32_t kept = 0;
};

/// An attribute as the scanner hands it on: its name (kept by the reading, for the call),
/// its value with references decoded and white space normalised.
struct ScannedAttribute {
  const ScannedName* name;
  std::string_view value;
};

/// What receives the scanner's nodes, in document order, as libxml2's SAX2 callbacks would
/// receive them: an empty element is a start and an end; a text may come in several calls.
class ScanSink {
 public:
  virtual void start(const ScannedName& element,
                     const std::vector<ScannedAttribute>& attributes) = 0;
  virtual void end(const ScannedName& element) = 0;
  virtual void text(std::string_view chars) = 0;

 protected:
  ~ScanSink() = default;
};

/// What a reader lets the scanner read.
struct ScanOptions {
  /// The most bytes one token (a text, a tag, a comment) may hold across pieces, and one
  /// value or comment in any case; past it the scanner declines. Workbook texts stay under
  /// a cell's 229,369 raw bytes, Word's values under a kilobyte.
  std::size_t max_carry = 1024 * 1024;
  /// The scanner declines an element that would nest this deep, so that libxml2 (and the
  /// reader's own bound on nesting, if lower) words the failure. Spreadsheet parts nest some
  /// six deep, real documents some 60; libxml2 refuses past 256.
  std::size_t max_depth = 200;
  /// CDATA sections read as text (word processors write them in fields), or declined.
  bool cdata = false;
};

class XmlScanner {
 public:
  explicit XmlScanner(const ScanOptions& options);

  /// Reads `piece`, the part's next bytes, after what was left of the last piece, and hands
  /// `sink` every node complete by then (`last`: the part ends here, and must end well).
  /// False to decline; the scanner is not called again after that. `Sink` has ScanSink's
  /// three members: a ScanSink, or a final class whose members are then called directly
  /// (the tree's sink, which thus costs no more than building the tree in the scanner).
  template <typename Sink>
  bool scan(std::string_view piece, bool last, Sink& sink);

 private:
  using UriId = xml_chars::UriId;
  using PrefixId = xml_chars::PrefixId;
  struct KnownName {
    PrefixId prefix = 0;
    std::string_view whole;  // as written, "prefix:local"
    ScannedName scanned;     // its namespace that of its latest use
  };
  struct Open {
    KnownName* name;
    UriId uri;
    std::size_t bindings;  // the bindings' mark as it opened
  };
  // An attribute as read from a start tag: its value the bytes written or, when it held
  // references or white space to normalise, a piece of scratch_.
  struct RawAttribute {
    xml_chars::QName name;
    std::string_view written;
    std::size_t offset = 0;  // of its value in scratch_, when decoded
    std::size_t length = 0;
    bool decoded = false;
    bool declaration = false;  // xmlns or xmlns:p
  };
  enum class Step { DONE, SHORT, BAD };

  // libxml2 refuses names past 50,000 bytes; the names of both vocabularies are under 40.
  static constexpr std::size_t MAX_NAME_BYTES = 1000;
  // Uniqueness is checked pairwise; a cell has at most a handful of attributes, a Word
  // element at most a dozen.
  static constexpr std::size_t MAX_ATTRIBUTES = 64;

  template <typename Sink>
  Step token(Sink& sink);
  template <typename Sink>
  Step prolog_token(Sink& sink);
  bool may_open_declaration() const;
  Step declaration();
  Step starts_comment() const;
  Step comment();
  Step processing_instruction();
  template <typename Sink>
  Step start_tag(Sink& sink);
  template <typename Sink>
  Step end_tag(Sink& sink);
  template <typename Sink>
  Step text(Sink& sink);
  Step name(xml_chars::QName& out);
  Step ncname(std::uint64_t& hash);
  Step reference(std::string& out);
  Step attribute_value(RawAttribute& a);
  std::string_view value(const RawAttribute& a) const;
  Step chars_until(std::string_view stop);
  template <typename Sink>
  Step cdata(Sink& sink);
  const ScannedName& scanned(KnownName& k, UriId uri) const;
  template <typename Sink>
  bool open(const xml_chars::QName& element, bool empty, Sink& sink);
  bool declare(const RawAttribute& a);
  KnownName& known(xml_chars::NameTable<KnownName*>& table, const xml_chars::QName& q,
                   PrefixId unprefixed);
  PrefixId prefix_id(std::string_view prefix);
  UriId uri_id(std::string_view uri);
  template <typename Sink>
  void close(Sink& sink);
  bool at(std::string_view s) const;
  void skip(std::uint8_t cls);
  Step need(std::size_t n) const;

  ScanOptions options_;
  std::string buffer_;  // the bytes left of the last piece (then this piece's, after them)
  const char* p_ = nullptr;
  const char* end_ = nullptr;
  bool last_ = false;
  bool started_ = false;  // past the byte order mark and declaration
  bool root_done_ = false;
  bool whole_ = false;  // the part came in one last piece, which outlives the reading
  std::vector<Open> open_;
  xml_chars::NamespaceBindings bindings_;
  std::deque<std::string> uris_;
  std::vector<std::string_view> uri_views_;  // of uris_, by id
  std::unordered_map<std::string_view, UriId> uri_ids_;
  std::unordered_map<std::string_view, PrefixId> prefixes_;
  std::deque<std::string> names_;  // every name written, kept for the tables' keys
  std::deque<KnownName> known_;
  xml_chars::NameTable<KnownName*> element_names_;
  xml_chars::NameTable<KnownName*> attribute_names_;
  std::vector<RawAttribute> attributes_;
  std::size_t bindings_mark_ = 0;  // the bindings' mark as the tag being read opened
  bool declares_ = false;          // the tag being read declares a namespace
  std::vector<ScannedAttribute> scanned_;
  std::string scratch_;
};

}  // namespace quillmere::ooxml

// The steps that hand the sink its nodes, and those every name and tag takes, are read where
// they are used, so that each reader's sink and the scanner's loops compile as one.
#include "ooxml/detail/xml_scanner_steps.hpp"
