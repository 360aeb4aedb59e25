// Fuzz target: one XML part from its bytes, read by the one scanner and by libxml2 through
// both readers' sinks. The workbook reader's XmlPart reads the part with its scanner and
// with libxml2 alone, cut into the same pieces: where the scanner declines, XmlPart hands
// the rest of the part on from libxml2's reading, so the reader must see the same nodes and
// the same failure in every case. The document reader's Tree::parse reads the part whole
// with the scanner and, when it declines, with libxml2: wherever the scanner accepts,
// libxml2 must accept too and build the same tree (fuzz/README.md). Any difference ends the
// run with both readings printed.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/harness.hpp"
#include "fuzz/xml_part_reading.hpp"
#include "report_reader/detail/xml_tree.hpp"
#include "report_reader/limits.hpp"
#include "text/failure.hpp"

namespace {

namespace xml = quillmere::report_reader::xml;

// The workbook reader, the part cut as `how` picks: pieces of 1 to 128 bytes, so that
// tokens end across pieces at every place, at times with a carry small enough for a token
// to pass it; or the reader's own 64 KiB and carry (from 0xF0).
void compare_part(std::string_view bytes, std::uint8_t how) {
  quillmere::table::detail::XmlPartOptions options;
  if (how < 0xF0) {
    options.piece_bytes = 1 + how % 128;
    options.max_carry =
        (how & 0x70) == 0x70 ? 32 : quillmere::fuzz::CARRY_IN_SMALL_PIECES * options.piece_bytes;
  }
  options.scan = false;
  const std::string expected = quillmere::fuzz::read_xml_part(bytes, options);
  options.scan = true;
  const std::string got = quillmere::fuzz::read_xml_part(bytes, options);
  if (got != expected) {
    std::fprintf(stderr, "libxml2:\n%s\nscanner:\n%s\n", expected.c_str(), got.c_str());
    quillmere::fuzz::check(false, "the workbook reader sees libxml2's nodes and failure");
  }
}

// The document reader at one depth limit: the default, and one small enough for inputs to
// reach.
void compare_tree(std::string_view bytes, std::size_t max_depth) {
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

// The first byte picks how the workbook reader cuts the part; the rest is the part.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  try {
    compare_part(bytes, data[0]);
    compare_tree(bytes, quillmere::report_reader::limits::MAX_XML_DEPTH);
    compare_tree(bytes, 6);
  } catch (const std::bad_alloc&) {
    // Memory ran out on a limit's path.
  }
  return 0;
}
