// Fuzz target: one XML part from its bytes, read by the scanner and by libxml2. Tree::parse
// reads a part with the scanner and, when it declines, with libxml2; so wherever the scanner
// accepts, libxml2 must accept too and build the same tree (fuzz/README.md). Any difference
// ends the run with both trees printed.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/harness.hpp"
#include "report_reader/detail/xml_tree.hpp"
#include "report_reader/limits.hpp"
#include "text/failure.hpp"

namespace {

namespace xml = quillmere::report_reader::xml;

// Both readers at one depth limit: the default, and one small enough for inputs to reach.
void compare(std::string_view bytes, std::size_t max_depth) {
  const std::optional<xml::Tree> scanned = xml::scan_tree(bytes, max_depth);
  if (!scanned) return;  // Tree::parse gives libxml2's reading, whatever it is
  std::string expected;
  try {
    expected = xml::dump(xml::parse_with_libxml2(bytes, "fuzz.xml", max_depth));
  } catch (const quillmere::Failure& failure) {
    std::fprintf(stderr, "libxml2 refuses what the scanner accepted: %s\n", failure.what());
    quillmere::fuzz::check(false, "the scanner accepts only what libxml2 accepts");
  }
  const std::string got = xml::dump(*scanned);
  if (got != expected) {
    std::fprintf(stderr, "libxml2:\n%s\nscanner:\n%s\n", expected.c_str(), got.c_str());
    quillmere::fuzz::check(false, "the scanner builds libxml2's tree");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    compare(bytes, quillmere::report_reader::limits::MAX_XML_DEPTH);
    compare(bytes, 6);
  } catch (const std::bad_alloc&) {
    // Memory ran out on a limit's path.
  }
  return 0;
}
