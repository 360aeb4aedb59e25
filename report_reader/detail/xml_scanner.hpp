// What the document scanner (xml_scanner.cpp) keeps of namespaces and names; the characters
// and names it reads are ooxml/xml_chars.hpp's, which the workbook reader's scanner shares.
// Only the scanner and its tests use these.
#pragma once

#include <cstdint>
#include <string_view>

#include "report_reader/detail/xml_tree.hpp"
#include "ooxml/xml_chars.hpp"

namespace quillmere::report_reader::xml::scan {

using namespace ooxml::xml_chars;

// What the scanner knows of one written name: its prefix, and the tree's name for it under
// the namespace it last resolved to (a prefix may be bound anew further in).
struct KnownName {
  PrefixId prefix = NO_PREFIX;
  std::string_view local;
  UriId uri = UNBOUND;
  NameId name = NO_NAME;
};

// Written names to what the scanner knows of them.
using NameTable = ooxml::xml_chars::NameTable<KnownName>;

}  // namespace quillmere::report_reader::xml::scan
