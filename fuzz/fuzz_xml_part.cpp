// Fuzz target: one workbook XML part from its bytes, read through XmlPart with its scanner
// and with libxml2 alone, cut into the same pieces. Where the scanner declines, XmlPart
// hands the rest of the part on from libxml2's reading, so in every case the reader must see
// the same nodes and the same failure as from libxml2 alone (fuzz/README.md). Any difference
// ends the run with both readings printed.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <new>
#include <string>
#include <string_view>

#include "fuzz/harness.hpp"
#include "fuzz/xml_part_reading.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks how the part is cut: pieces of 1 to 128 bytes, so that tokens end
  // across pieces at every place, at times with a carry small enough for a token to pass it;
  // or the reader's own 64 KiB and carry (from 0xF0).
  const std::uint8_t how = data[0];
  quillmere::table::detail::XmlPartOptions options;
  if (how < 0xF0) {
    options.piece_bytes = 1 + how % 128;
    options.max_carry =
        (how & 0x70) == 0x70 ? 32 : quillmere::fuzz::CARRY_IN_SMALL_PIECES * options.piece_bytes;
  }
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  try {
    options.scan = false;
    const std::string expected = quillmere::fuzz::read_xml_part(bytes, options);
    options.scan = true;
    const std::string got = quillmere::fuzz::read_xml_part(bytes, options);
    if (got != expected) {
      std::fprintf(stderr, "libxml2:\n%s\nscanner:\n%s\n", expected.c_str(), got.c_str());
      quillmere::fuzz::check(false, "the reader sees libxml2's nodes and failure");
    }
  } catch (const std::bad_alloc&) {
    // Memory ran out on a limit's path.
  }
  return 0;
}
