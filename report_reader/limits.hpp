// Bounds on what one untrusted report may make the reader do. A report past any of them
// fails alone, as one error row, in bounded time and memory.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quillmere::report_reader {

namespace limits {

/// Largest package file read into memory: real reports stay far below 50 MB.
inline constexpr std::size_t MAX_PACKAGE_BYTES = std::size_t{512} << 20;

/// Largest inflated size of one part: the largest real main part seen is 13 MB, and the
/// parsed tree costs a few times the text.
inline constexpr std::size_t MAX_PART_BYTES = std::size_t{256} << 20;

/// Highest inflated-to-compressed ratio tolerated once a part passes RATIO_FLOOR_BYTES:
/// real parts stay below 50:1, zip bombs reach 1000:1.
inline constexpr std::size_t MAX_COMPRESSION_RATIO = 200;

/// Parts smaller than this may have any ratio: small parts cannot exhaust memory.
inline constexpr std::size_t RATIO_FLOOR_BYTES = std::size_t{16} << 20;

/// Deepest element nesting in a part; the readers walk content recursively, so this bounds
/// their stack. Real documents nest tables 8 deep, some 60 elements in all.
inline constexpr std::size_t MAX_XML_DEPTH = 256;

/// Most cells (rows times columns) one executive summary table may give: each of its rows
/// repeats every column, so a wide table of many rows would take memory far faster than its
/// XML does. Real summaries give a few hundred cells; a million is some 100 MB.
inline constexpr std::size_t MAX_SUMMARY_CELLS = std::size_t{1} << 20;

}  // namespace limits

/// The limits one report's read works within: the ones above unless a caller (a test, a
/// fuzzer) passes smaller ones.
struct ReadLimits {
  std::uint64_t package_bytes = limits::MAX_PACKAGE_BYTES;
  std::uint64_t part_bytes = limits::MAX_PART_BYTES;
  std::uint64_t compression_ratio = limits::MAX_COMPRESSION_RATIO;
  std::uint64_t ratio_floor_bytes = limits::RATIO_FLOOR_BYTES;
  std::size_t xml_depth = limits::MAX_XML_DEPTH;
};

}  // namespace quillmere::report_reader
