// libxml2's reading of an XML part that is whole in memory, handed to the same sink as the
// scanner's (ooxml/xml_scanner.hpp): what a reader falls back on where the scanner declines,
// so that the reader builds one thing from either and every failure is in libxml2's words.
#pragma once

#include <cstddef>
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

}  // namespace quillmere::ooxml
