// The package layer's own reading of a ZIP archive held in memory, for the archives that
// word processors and spreadsheet applications write: the central directory read straight
// from the bytes (no entry's date converted), a part's data found through its local header
// and inflated in one call. Each step accepts only what libzip reads the same way and says
// "no" to the rest, which libzip then reads and words as before (ooxml/opc.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::ooxml::detail {

/// One entry of a central directory the fast reading accepted.
struct ZipEntry {
  std::string name;  ///< printable ASCII, as libzip gives it
  std::uint16_t flags = 0;
  std::uint16_t method = 0;  ///< 0 (stored) or 8 (deflated)
  std::uint32_t crc = 0;
  std::uint32_t compressed = 0;
  std::uint32_t size = 0;
  std::uint32_t header_offset = 0;  ///< of the local header
};

/// The central directory of `archive` in entry order, or nothing unless libzip would open it
/// to the same entries: one end record (the last where libzip looks, any other one such that
/// libzip surely refuses it; no ZIP64 locator, one disk) and its comment within the archive;
/// a directory of exactly the
/// record's count and size that ends before the record; every entry of method stored or
/// deflate, with no ZIP64 value, a name of printable ASCII (libzip converts no other), an
/// ASCII comment and well-formed extra fields, none that libzip reads itself (ZIP64, a
/// Unicode name, encryption). An empty archive (no bytes) is left to libzip.
std::optional<std::vector<ZipEntry>> read_central_directory(std::string_view archive);

/// The index of the first entry named `name` (compared as libzip compares: bytes up to a NUL,
/// or with strcasecmp when `ignore_case`), or nothing.
std::optional<std::size_t> locate_entry(const std::vector<ZipEntry>& entries,
                                        std::string_view name, bool ignore_case);

/// The compressed data of `entry`, or nothing unless its local header agrees with it: the
/// signature, flags, method and name the same, the CRC and sizes the same (or all zero with a
/// data descriptor, which must then repeat them), the data inside the archive. An encrypted
/// entry, and one whose stored size differs from its compressed size, get nothing.
std::optional<std::string_view> entry_data(std::string_view archive, const ZipEntry& entry);

/// Inflates `data` of `entry` into `out` (entry.size bytes): true when they inflate to
/// exactly that many bytes with the entry's CRC, false otherwise (`out` then holds garbage).
bool inflate_entry(std::string_view data, const ZipEntry& entry, char* out);

}  // namespace quillmere::ooxml::detail
