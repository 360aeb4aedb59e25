#include "ooxml/libxml_reading.hpp"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>

#include <cstdint>
#include <functional>
#include <new>
#include <utility>
#include <unordered_map>
#include <vector>

#include "ooxml/libxml_setup.hpp"

namespace quillmere::ooxml {

namespace {

using xml_chars::UriId;

// The parser hands out names from its dictionary, so one name always comes as the same
// pointers: numbers keyed on them spare building and hashing a key per element.
struct NamePointers {
  const xmlChar* local;
  const xmlChar* prefix;
  const xmlChar* uri;
  friend bool operator==(const NamePointers&, const NamePointers&) = default;
};

struct NamePointersHash {
  std::size_t operator()(const NamePointers& p) const noexcept {
    const auto h = [](const void* v) { return std::hash<const void*>{}(v); };
    return h(p.local) ^ (h(p.prefix) * 31) ^ (h(p.uri) * 131);
  }
};

using NameNumbers = std::unordered_map<NamePointers, std::uint32_t, NamePointersHash>;

// The SAX2 callbacks' side of a reading.
struct Reading {
  Reading(ScanSink& s, std::size_t depth_bound, std::string_view text)
      : sink(s), max_depth(depth_bound), no_message(text) {}

  ScanSink& sink;
  std::size_t max_depth;
  std::string_view no_message;
  xmlParserCtxtPtr ctxt = nullptr;
  LibxmlReading result;
  std::size_t depth = 0;
  NameNumbers element_numbers;
  NameNumbers attribute_numbers;
  std::unordered_map<const xmlChar*, UriId> namespaces;
  std::vector<ScannedAttribute> attributes;
  std::vector<std::size_t> value_ends;  // of each attribute's value in values
  std::string values;

  bool stopped() const { return result.stop != LibxmlReading::Stop::NONE; }

  void stop(LibxmlReading::Stop why) {
    if (!stopped()) result.stop = why;
    xmlStopParser(ctxt);
  }

  ScannedName name(NameNumbers& numbers, const xmlChar* local, const xmlChar* prefix,
                   const xmlChar* uri) {
    const auto [number, added] =
        numbers.emplace(NamePointers{local, prefix, uri}, static_cast<std::uint32_t>(numbers.size()));
    const auto [ns, ns_added] = namespaces.emplace(uri, static_cast<UriId>(namespaces.size()));
    return ScannedName{xml_text(local), xml_text(prefix), xml_text(uri), ns->second,
                       number->second};
  }

  void start(const xmlChar* local, const xmlChar* prefix, const xmlChar* uri, int count,
             const xmlChar** attrs) {
    if (stopped()) return;
    if (depth >= max_depth) {
      stop(LibxmlReading::Stop::TOO_DEEP);
      return;
    }
    const ScannedName element = name(element_numbers, local, prefix, uri);
    attributes.clear();
    value_ends.clear();
    values.clear();
    for (int i = 0; i < count; ++i) {
      // Each attribute is five pointers: local name, prefix, URI, value start, value end.
      const xmlChar** a = attrs + 5 * i;
      const auto* begin = reinterpret_cast<const char*>(a[3]);
      const auto length = static_cast<std::size_t>(reinterpret_cast<const char*>(a[4]) - begin);
      append_attribute_value(std::string_view(begin, length), values);
      value_ends.push_back(values.size());
      attributes.push_back({name(attribute_numbers, a[0], a[1], a[2]), {}});
    }
    std::size_t from = 0;
    for (std::size_t i = 0; i < attributes.size(); ++i) {
      attributes[i].value = std::string_view(values).substr(from, value_ends[i] - from);
      from = value_ends[i];
    }
    ++depth;
    sink.start(element, attributes);
  }

  void end(const xmlChar* local, const xmlChar* prefix, const xmlChar* uri) {
    if (stopped() || depth == 0) return;
    --depth;
    sink.end(name(element_numbers, local, prefix, uri));
  }

  void characters(const xmlChar* ch, int length) {
    if (stopped() || length <= 0) return;
    sink.text(std::string_view(reinterpret_cast<const char*>(ch), static_cast<std::size_t>(length)));
  }
};

Reading& reading_of(void* ctx) {
  return *static_cast<Reading*>(ctx);
}

void on_start(void* ctx, const xmlChar* local, const xmlChar* prefix, const xmlChar* uri, int,
              const xmlChar**, int count, int, const xmlChar** attributes) {
  reading_of(ctx).start(local, prefix, uri, count, attributes);
}

void on_end(void* ctx, const xmlChar* local, const xmlChar* prefix, const xmlChar* uri) {
  reading_of(ctx).end(local, prefix, uri);
}

void on_characters(void* ctx, const xmlChar* ch, int length) {
  reading_of(ctx).characters(ch, length);
}

void on_internal_subset(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
  // Document type declarations are how entity bombs and external entities get in.
  reading_of(ctx).stop(LibxmlReading::Stop::DOCUMENT_TYPE);
}

void on_error(void* ctx, xmlErrorPtr error) {
  Reading& r = reading_of(ctx);
  if (error == nullptr || error->level < XML_ERR_ERROR || r.stopped()) return;
  r.result.stop = LibxmlReading::Stop::ERROR;
  r.result.error = parse_error_text(*error, r.no_message);
}

}  // namespace

LibxmlReading read_with_libxml2(std::string_view xml, ScanSink& sink, std::size_t max_depth,
                                std::string_view no_message) {
  init_libxml_once();
  xmlSAXHandler sax = sax2_handler({.start_element = on_start,
                                    .end_element = on_end,
                                    .characters = on_characters,
                                    .document_type = on_internal_subset,
                                    .error = on_error});
  Reading reading(sink, max_depth, no_message);

  xmlParserCtxtPtr ctxt = xmlCreateMemoryParserCtxt(xml.data(), static_cast<int>(xml.size()));
  if (ctxt == nullptr) throw std::bad_alloc();
  // Options first, on the context's own handler; then ours takes its place for the parse
  // and the original goes back before the context is freed.
  xmlCtxtUseOptions(ctxt, XML_PARSE_NONET);
  xmlSAXHandlerPtr own_sax = ctxt->sax;
  ctxt->sax = &sax;
  ctxt->userData = &reading;
  reading.ctxt = ctxt;
  xmlParseDocument(ctxt);
  reading.result.well_formed = ctxt->wellFormed != 0;
  ctxt->sax = own_sax;
  ctxt->userData = ctxt;
  xmlFreeParserCtxt(ctxt);
  return std::move(reading.result);
}

}  // namespace quillmere::ooxml
