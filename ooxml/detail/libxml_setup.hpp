// The one-time set-up of libxml2 that every XML reader of the system relies on, and the SAX2
// handler each of them starts from.
#pragma once

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <string>
#include <string_view>

namespace quillmere::ooxml {

/// Initialises libxml2 for use from several threads, installs an external-entity loader
/// that refuses everything and silences the messages libxml2 would print to stderr, once
/// per process.
void init_libxml_once();

/// The callbacks of a SAX2 pass; those left null are not called.
struct SaxCallbacks {
  startElementNsSAX2Func start_element = nullptr;
  endElementNsSAX2Func end_element = nullptr;
  charactersSAXFunc characters = nullptr;  ///< also given CDATA sections
  charactersSAXFunc ignorable_whitespace = nullptr;
  internalSubsetSAXFunc document_type = nullptr;  ///< a <!DOCTYPE>, which no part may carry
  xmlStructuredErrorFunc error = nullptr;
};

/// A SAX2 (namespace-aware) handler that calls `callbacks` and nothing else.
xmlSAXHandler sax2_handler(const SaxCallbacks& callbacks);

/// A string libxml2 hands over (a name, a value) as text; empty for none.
inline std::string_view xml_text(const xmlChar* s) {
  return s ? std::string_view(reinterpret_cast<const char*>(s)) : std::string_view();
}

/// Appends an attribute value as libxml2 hands it over to `out` as the document means it:
/// each "&#38;" back to "&", which is how the parser leaves an "&" for the application when
/// it substitutes no entities (nothing else in a parsed value starts with "&").
/// `append_attribute_value("a &#38; b", out)` appends "a & b".
void append_attribute_value(std::string_view value, std::string& out);

/// "line {n}: {message}" of a parse error, without the line break libxml2 ends its message
/// with; `no_message` stands for a message it did not give.
std::string parse_error_text(const xmlError& error, std::string_view no_message);

}  // namespace quillmere::ooxml
