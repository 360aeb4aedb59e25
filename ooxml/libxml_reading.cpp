#include "ooxml/libxml_reading.hpp"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <new>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ooxml/detail/libxml_setup.hpp"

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

// Numbers for the namespaces met, by the dictionary's pointer; nodes in a row mostly share
// one, which is kept at hand.
class Namespaces {
 public:
  UriId of(const xmlChar* uri) {
    if (uri != last_ || numbers_.empty()) {
      last_ = uri;
      last_number_ = numbers_.emplace(uri, static_cast<UriId>(numbers_.size())).first->second;
    }
    return last_number_;
  }

 private:
  std::unordered_map<const xmlChar*, UriId> numbers_;
  const xmlChar* last_ = nullptr;
  UriId last_number_ = 0;
};

// The names the parser handed over, each numbered and measured once: `of` gives a name as
// the scanner would, where it stays. The index is open addressing on the pointers (a part
// names a few hundred distinct names against tens of thousands of elements), which spares
// the division by a prime of a standard map's every lookup.
class NamesMet {
 public:
  NamesMet() : slots_(256) {}

  const ScannedName& of(const xmlChar* local, const xmlChar* prefix, const xmlChar* uri,
                        Namespaces& namespaces) {
    if (2 * (names_.size() + 1) > slots_.size()) grow();
    const NamePointers key{local, prefix, uri};
    Slot& slot = probe(slots_, key);
    if (slot.name == nullptr) {
      slot.key = key;
      slot.name = &names_.emplace_back(
          ScannedName{xml_text(local), xml_text(prefix), xml_text(uri), namespaces.of(uri)});
    }
    return *slot.name;
  }

 private:
  struct Slot {
    NamePointers key{};
    const ScannedName* name = nullptr;  // null: free
  };

  static std::size_t hash(const NamePointers& p) {
    const auto bits = [](const void* v) {
      return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(v));
    };
    std::uint64_t h = bits(p.local) * 0x9E3779B97F4A7C15ull ^
                      bits(p.prefix) * 0xC2B2AE3D27D4EB4Full ^ bits(p.uri) * 0x165667B19E3779F9ull;
    h ^= h >> 32;  // the high bits, which the products mix best, into those the mask keeps
    return static_cast<std::size_t>(h);
  }
  static Slot& probe(std::vector<Slot>& slots, const NamePointers& key) {
    const std::size_t mask = slots.size() - 1;
    for (std::size_t i = hash(key) & mask;; i = (i + 1) & mask) {
      Slot& s = slots[i];
      if (s.name == nullptr || s.key == key) return s;
    }
  }
  void grow() {
    std::vector<Slot> bigger(2 * slots_.size());
    for (const Slot& s : slots_) {
      if (s.name != nullptr) probe(bigger, s.key) = s;
    }
    slots_ = std::move(bigger);
  }

  std::vector<Slot> slots_;        // a power of two, never more than half full
  std::deque<ScannedName> names_;  // where attributes point while a tag is handed on
};

// The elements open, each with the pointers libxml2 named it by. libxml2 ends an element
// with the names it opened it with, so an end takes its name from here and spares a second
// lookup per element (a document part has some 20,000); pointers that differ are looked up.
class OpenElements {
 public:
  void opened(const NamePointers& pointers, const ScannedName& name) {
    open_.push_back({pointers, &name});
  }
  /// The name the element ending under `pointers` opened with, or null when it is not the
  /// one open last.
  const ScannedName* closing(const NamePointers& pointers) {
    if (open_.empty()) return nullptr;
    const Open top = open_.back();
    open_.pop_back();
    return top.pointers == pointers ? top.name : nullptr;
  }

 private:
  struct Open {
    NamePointers pointers;
    const ScannedName* name;
  };
  std::vector<Open> open_;
};

constexpr std::size_t NOT_IN_VALUES = static_cast<std::size_t>(-1);

// The `count` attributes of a start tag as SAX2 hands them (five pointers each: local name,
// prefix, URI, value start, value end), each value as the document means it: one that held
// an "&" is unescaped into `values`, the others are the parser's bytes. `in_values` and
// `values` are scratch, touched only when some value held an "&" (a drop-down entry
// "Gas &amp; Oil"; most tags have none).
template <typename Name>
void read_attributes(std::vector<ScannedAttribute>& out, std::vector<std::size_t>& in_values,
                     std::string& values, int count, const xmlChar** attrs, Name&& name) {
  out.clear();
  bool escaped = false;
  for (int i = 0; i < count; ++i) {
    const xmlChar** a = attrs + 5 * i;
    const auto* begin = reinterpret_cast<const char*>(a[3]);
    const std::string_view value(
        begin, static_cast<std::size_t>(reinterpret_cast<const char*>(a[4]) - begin));
    out.push_back({&name(a[0], a[1], a[2]), value});
    escaped = escaped || value.find('&') != std::string_view::npos;
  }
  if (!escaped) return;
  in_values.clear();
  values.clear();
  for (const ScannedAttribute& a : out) {
    if (a.value.find('&') == std::string_view::npos) {
      in_values.push_back(NOT_IN_VALUES);
    } else {
      in_values.push_back(values.size());
      append_attribute_value(a.value, values);
      in_values.push_back(values.size());
    }
  }
  // The unescaped values are viewed once all are in place.
  for (std::size_t i = 0, k = 0; i < out.size(); ++i, ++k) {
    if (in_values[k] == NOT_IN_VALUES) continue;
    out[i].value = std::string_view(values).substr(in_values[k], in_values[k + 1] - in_values[k]);
    ++k;
  }
}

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
  NamesMet element_names;
  NamesMet attribute_names;
  Namespaces namespaces;
  OpenElements open;
  std::vector<ScannedAttribute> attributes;
  std::vector<std::size_t>
      in_values;       // per attribute: where its value starts in values, or NOT_IN_VALUES
  std::string values;  // the values that held an "&"

  bool stopped() const { return result.stop != LibxmlReading::Stop::NONE; }

  void stop(LibxmlReading::Stop why) {
    if (!stopped()) result.stop = why;
    xmlStopParser(ctxt);
  }

  const ScannedName& name(NamesMet& names, const xmlChar* local, const xmlChar* prefix,
                          const xmlChar* uri) {
    return names.of(local, prefix, uri, namespaces);
  }

  void start(const xmlChar* local, const xmlChar* prefix, const xmlChar* uri, int count,
             const xmlChar** attrs) {
    if (stopped()) return;
    if (depth >= max_depth) {
      stop(LibxmlReading::Stop::TOO_DEEP);
      return;
    }
    const ScannedName& element = name(element_names, local, prefix, uri);
    read_attributes(
        attributes, in_values, values, count, attrs,
        [&](const xmlChar* l, const xmlChar* p, const xmlChar* u) -> const ScannedName& {
          return name(attribute_names, l, p, u);
        });
    ++depth;
    open.opened({local, prefix, uri}, element);
    sink.start(element, attributes);
  }

  void end(const xmlChar* local, const xmlChar* prefix, const xmlChar* uri) {
    if (stopped() || depth == 0) return;
    --depth;
    const ScannedName* opened = open.closing({local, prefix, uri});
    sink.end(opened != nullptr ? *opened : name(element_names, local, prefix, uri));
  }

  void characters(const xmlChar* ch, int length) {
    if (stopped() || length <= 0) return;
    sink.text(
        std::string_view(reinterpret_cast<const char*>(ch), static_cast<std::size_t>(length)));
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

struct LibxmlPushReading::Parser {
  Parser(ScanSink& s, std::string_view text) : sink(s), no_message(text) {}

  ScanSink& sink;
  std::string_view no_message;
  xmlParserCtxtPtr ctxt = nullptr;
  LibxmlReading result;
  std::exception_ptr problem;  // what the sink threw
  NamesMet element_names;
  NamesMet attribute_names;
  Namespaces namespaces;
  OpenElements open;
  std::vector<ScannedAttribute> attributes;
  std::vector<std::size_t> in_values;
  std::string values;

  const ScannedName& name(NamesMet& names, const xmlChar* local, const xmlChar* prefix,
                          const xmlChar* uri) {
    return names.of(local, prefix, uri, namespaces);
  }

  // The callbacks run inside xmlParseChunk: an exception is kept for read() to throw once
  // libxml2 has returned.
  template <typename F>
  static void guarded(void* self, F&& f) {
    auto* p = static_cast<Parser*>(self);
    if (p->problem || p->result.stop == LibxmlReading::Stop::DOCUMENT_TYPE) return;
    try {
      f(*p);
    } catch (...) {
      p->problem = std::current_exception();
      xmlStopParser(p->ctxt);
    }
  }

  static void on_start(void* self, const xmlChar* local, const xmlChar* prefix, const xmlChar* uri,
                       int, const xmlChar**, int count, int, const xmlChar** attrs) {
    guarded(self, [&](Parser& p) {
      const ScannedName& element = p.name(p.element_names, local, prefix, uri);
      read_attributes(
          p.attributes, p.in_values, p.values, count, attrs,
          [&](const xmlChar* l, const xmlChar* x, const xmlChar* u) -> const ScannedName& {
            return p.name(p.attribute_names, l, x, u);
          });
      p.open.opened({local, prefix, uri}, element);
      p.sink.start(element, p.attributes);
    });
  }

  static void on_end(void* self, const xmlChar* local, const xmlChar* prefix, const xmlChar* uri) {
    guarded(self, [&](Parser& p) {
      const ScannedName* opened = p.open.closing({local, prefix, uri});
      p.sink.end(opened != nullptr ? *opened : p.name(p.element_names, local, prefix, uri));
    });
  }

  static void on_text(void* self, const xmlChar* data, int size) {
    guarded(self, [&](Parser& p) {
      p.sink.text(
          std::string_view(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size)));
    });
  }

  static void on_document_type(void* self, const xmlChar*, const xmlChar*, const xmlChar*) {
    auto* p = static_cast<Parser*>(self);
    p->result.stop = LibxmlReading::Stop::DOCUMENT_TYPE;
    xmlStopParser(p->ctxt);
  }

  static void on_error(void* self, xmlErrorPtr error) {
    auto* p = static_cast<Parser*>(self);
    if (error == nullptr || error->level < XML_ERR_ERROR || !p->result.error.empty()) return;
    try {
      p->result.error = parse_error_text(*error, p->no_message);
    } catch (...) {
      p->result.error = "out of memory";
    }
  }
};

LibxmlPushReading::LibxmlPushReading(ScanSink& sink, const std::string& name,
                                     std::string_view no_message)
    : parser_(std::make_unique<Parser>(sink, no_message)) {
  init_libxml_once();
  xmlSAXHandler sax = sax2_handler({.start_element = Parser::on_start,
                                    .end_element = Parser::on_end,
                                    .characters = Parser::on_text,
                                    .ignorable_whitespace = Parser::on_text,
                                    .document_type = Parser::on_document_type,
                                    .error = Parser::on_error});
  parser_->ctxt = xmlCreatePushParserCtxt(&sax, parser_.get(), nullptr, 0, name.c_str());
  if (parser_->ctxt == nullptr) throw std::bad_alloc();
  // XML_PARSE_NONET alone: entities stay unexpanded and no DTD is loaded.
  xmlCtxtUseOptions(parser_->ctxt, XML_PARSE_NONET);
}

LibxmlPushReading::~LibxmlPushReading() {
  xmlFreeParserCtxt(parser_->ctxt);
}

bool LibxmlPushReading::read(std::string_view piece, bool last) {
  Parser& p = *parser_;
  const int rc = xmlParseChunk(p.ctxt, piece.data(), static_cast<int>(piece.size()), last ? 1 : 0);
  if (p.problem) std::rethrow_exception(p.problem);
  if (p.result.stop == LibxmlReading::Stop::DOCUMENT_TYPE) return false;
  if (!p.result.error.empty()) p.result.stop = LibxmlReading::Stop::ERROR;
  p.result.well_formed = p.ctxt->wellFormed != 0;
  return rc == 0 && p.result.error.empty() && (!last || p.result.well_formed);
}

const LibxmlReading& LibxmlPushReading::reading() const {
  return parser_->result;
}

}  // namespace quillmere::ooxml
