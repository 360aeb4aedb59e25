#include "ooxml/detail/libxml_setup.hpp"

#include <libxml/globals.h>

#include <cstring>
#include <mutex>

namespace quillmere::ooxml {

namespace {

// No part may pull in anything from outside the package.
xmlParserInputPtr refuse_external_entity(const char*, const char*, xmlParserCtxtPtr) {
  return nullptr;
}

// libxml2 reports some problems without a parser to tell (bytes that a part's declared
// encoding cannot convert) on its generic channel, which writes to stderr. The parse fails
// all the same and the reader's Failure says so; nothing of the library's own reaches the
// user's terminal.
void ignore_generic_error(void*, const char*, ...) {}

}  // namespace

void init_libxml_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    xmlInitParser();
    xmlSetExternalEntityLoader(refuse_external_entity);
    // The generic channel is kept per thread: this thread's, and the one threads start with.
    xmlThrDefSetGenericErrorFunc(nullptr, ignore_generic_error);
    xmlSetGenericErrorFunc(nullptr, ignore_generic_error);
  });
}

xmlSAXHandler sax2_handler(const SaxCallbacks& callbacks) {
  xmlSAXHandler sax;
  std::memset(&sax, 0, sizeof sax);
  sax.initialized = XML_SAX2_MAGIC;
  sax.startElementNs = callbacks.start_element;
  sax.endElementNs = callbacks.end_element;
  sax.characters = callbacks.characters;
  sax.cdataBlock = callbacks.characters;
  sax.ignorableWhitespace = callbacks.ignorable_whitespace;
  sax.internalSubset = callbacks.document_type;
  sax.serror = callbacks.error;
  return sax;
}

std::string parse_error_text(const xmlError& error, std::string_view no_message) {
  std::string message = error.message ? std::string(error.message) : std::string(no_message);
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  return "line " + std::to_string(error.line) + ": " + message;
}

void append_attribute_value(std::string_view value, std::string& out) {
  constexpr std::string_view AMPERSAND = "&#38;";
  for (std::size_t at = value.find('&'); at != std::string_view::npos; at = value.find('&')) {
    out.append(value.substr(0, at)).push_back('&');
    value.remove_prefix(at + (value.substr(at).starts_with(AMPERSAND) ? AMPERSAND.size() : 1));
  }
  out.append(value);
}

}  // namespace quillmere::ooxml
