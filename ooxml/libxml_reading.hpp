// libxml2's reading of an XML part that is whole in memory, handed to the same sink as the
// scanner's (ooxml/xml_scanner.hpp): what a reader falls back on where the scanner declines,
// so that the reader builds one thing from either and every failure is in libxml2's words.
#pragma once

#include <cstddef>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "ooxml/xml_scanner.hpp"

namespace quillmere::ooxml {

/// How libxml2's reading of a part ended. Nothing reaches the sink after the first problem.
struct LibxmlReading {
  enum class Stop {
    NONE,           ///< read to its end; `well_formed` says whether libxml2 found it so
    TOO_DEEP,       ///< an element would nest deeper than the reader's bound
    DOCUMENT_TYPE,  ///< a <!DOCTYPE>, which no part of an Office package carries
    ERROR,          ///< libxml2 reported an error: `error` is "line {n}: {message}"
  };
  Stop stop = Stop::NONE;
  std::string error;
  bool well_formed = false;
};

/// Reads `xml` (at most INT_MAX bytes) with libxml2's SAX2 parser into `sink`: no network,
/// no entity loaded or expanded, an element nested `max_depth` deep refused. Names come as
/// the scanner gives them (the same number for the same written name and namespace), and
/// attribute values as the document means them. `no_message` stands for an error's text
/// where libxml2 gave none.
LibxmlReading read_with_libxml2(std::string_view xml, ScanSink& sink, std::size_t max_depth,
                                std::string_view no_message);

/// libxml2's push parser over a part that arrives in pieces, into `sink`: no network, no
/// entity loaded or expanded, no bound on nesting (the sink keeps its own). A failure the
/// sink throws stops the parse.
class LibxmlPushReading {
 public:
  /// `name`: the part's name, which libxml2 keeps as the document's.
  LibxmlPushReading(ScanSink& sink, const std::string& name, std::string_view no_message);
  LibxmlPushReading(const LibxmlPushReading&) = delete;
  LibxmlPushReading& operator=(const LibxmlPushReading&) = delete;
  ~LibxmlPushReading();

  /// Reads `piece`, the part's next bytes (`last`: the part ends here), handing the sink its
  /// nodes; rethrows what the sink threw, once libxml2 has returned. False when the parse
  /// failed: `reading()` then says how (`Stop::NONE` where libxml2 stopped without a word).
  /// Nothing reaches the sink after a document type declaration.
  bool read(std::string_view piece, bool last);
  const LibxmlReading& reading() const;

 private:
  struct Parser;
  std::unique_ptr<Parser> parser_;
};

}  // namespace quillmere::ooxml
