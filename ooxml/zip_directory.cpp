#include "ooxml/detail/zip_directory.hpp"

#include <libdeflate.h>
#include <strings.h>

#include <cstring>
#include <memory>
#include <new>

namespace quillmere::ooxml::detail {

namespace {

constexpr std::uint32_t END_RECORD_SIGNATURE = 0x06054b50;
constexpr std::uint32_t ZIP64_LOCATOR_SIGNATURE = 0x07064b50;
constexpr std::uint32_t CENTRAL_SIGNATURE = 0x02014b50;
constexpr std::uint32_t LOCAL_SIGNATURE = 0x04034b50;
constexpr std::uint32_t DESCRIPTOR_SIGNATURE = 0x08074b50;
constexpr std::size_t END_RECORD_BYTES = 22;
constexpr std::size_t ZIP64_LOCATOR_BYTES = 20;
constexpr std::size_t CENTRAL_BYTES = 46;
constexpr std::size_t LOCAL_BYTES = 30;
// libzip looks for the end record in this many bytes at the end of the archive: the longest
// comment, the record and a ZIP64 locator.
constexpr std::size_t END_SEARCH_BYTES = 65536 + END_RECORD_BYTES + ZIP64_LOCATOR_BYTES;

constexpr std::uint16_t FLAG_ENCRYPTED = 1U << 0;
constexpr std::uint16_t FLAG_DATA_DESCRIPTOR = 1U << 3;
constexpr std::uint16_t FLAG_STRONG_ENCRYPTION = 1U << 6;
constexpr std::uint16_t METHOD_STORED = 0;
constexpr std::uint16_t METHOD_DEFLATED = 8;

// The extra fields that libzip reads itself and that change what it gives: ZIP64 sizes, a
// Unicode name and WinZip's encryption.
constexpr std::uint16_t FIELD_ZIP64 = 0x0001;
constexpr std::uint16_t FIELD_UNICODE_NAME = 0x7075;
constexpr std::uint16_t FIELD_AES = 0x9901;

std::uint16_t u16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                    static_cast<unsigned char>(b[at + 1]) << 8);
}

std::uint32_t u32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(u16(b, at)) | static_cast<std::uint32_t>(u16(b, at + 2)) << 16;
}

bool printable_ascii(std::string_view text) {
  for (const char c : text) {
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}

bool ascii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Whether `fields` are well-formed extra fields (libzip's parse, Android's zero padding of
// up to three bytes included) of which none is one libzip reads itself.
bool plain_extra_fields(std::string_view fields) {
  std::size_t at = 0;
  while (fields.size() - at >= 4) {
    const std::uint16_t id = u16(fields, at);
    const std::uint16_t length = u16(fields, at + 2);
    if (id == FIELD_ZIP64 || id == FIELD_UNICODE_NAME || id == FIELD_AES) return false;
    if (fields.size() - at - 4 < length) return false;
    at += 4 + length;
  }
  for (; at < fields.size(); ++at) {
    if (fields[at] != '\0') return false;
  }
  return true;
}

// Whether libzip surely refuses the end record candidate at `at` (and so takes another):
// one of the checks that fail its reading of a candidate fails.
bool refused_end_record(std::string_view archive, std::size_t at) {
  if (at >= ZIP64_LOCATOR_BYTES && u32(archive, at - ZIP64_LOCATOR_BYTES) == ZIP64_LOCATOR_SIGNATURE) {
    return false;  // read as ZIP64: not worth telling
  }
  const std::uint16_t count = u16(archive, at + 10);
  const std::uint64_t size = u32(archive, at + 12);
  const std::uint64_t offset = u32(archive, at + 16);
  const std::size_t tail = archive.size() - at - END_RECORD_BYTES;
  if (u32(archive, at + 4) != 0 || u16(archive, at + 8) != count) return true;
  if (offset + size > at || tail < u16(archive, at + 20)) return true;
  if (size == 0) return count != 0;
  // Too short for an entry: libzip stops with bytes left over, unless it reads an entry
  // past the directory's end, which this does not tell.
  if (size < CENTRAL_BYTES) return count == 0;
  return u32(archive, offset) != CENTRAL_SIGNATURE;
}

// The offset of the end record libzip takes, or nothing when it may weigh several against
// each other (by a consistency score): the last candidate, when libzip surely refuses every
// other one (an embedded package's record, stored, is one such).
std::optional<std::size_t> end_record(std::string_view archive) {
  if (archive.size() < END_RECORD_BYTES) return std::nullopt;
  const std::size_t last = archive.size() - END_RECORD_BYTES;
  const std::size_t first = archive.size() > END_SEARCH_BYTES ? archive.size() - END_SEARCH_BYTES : 0;
  std::optional<std::size_t> found;
  for (std::size_t at = last + 1; at-- > first;) {
    if (archive[at] != 'P' || u32(archive, at) != END_RECORD_SIGNATURE) continue;
    if (!found) {
      found = at;
    } else if (!refused_end_record(archive, at)) {
      return std::nullopt;
    }
  }
  return found;
}

// One central directory entry at `at`, or nothing unless the fast reading takes it; `at`
// moves past it.
std::optional<ZipEntry> central_entry(std::string_view archive, std::size_t& at,
                                      std::size_t end) {
  if (end - at < CENTRAL_BYTES || u32(archive, at) != CENTRAL_SIGNATURE) return std::nullopt;
  ZipEntry e;
  e.flags = u16(archive, at + 8);
  e.method = u16(archive, at + 10);
  e.crc = u32(archive, at + 16);
  e.compressed = u32(archive, at + 20);
  e.size = u32(archive, at + 24);
  const std::size_t name_length = u16(archive, at + 28);
  const std::size_t extra_length = u16(archive, at + 30);
  const std::size_t comment_length = u16(archive, at + 32);
  e.header_offset = u32(archive, at + 42);
  const std::size_t variable = name_length + extra_length + comment_length;
  if (end - at - CENTRAL_BYTES < variable) return std::nullopt;
  const std::string_view name = archive.substr(at + CENTRAL_BYTES, name_length);
  const std::string_view extra = archive.substr(at + CENTRAL_BYTES + name_length, extra_length);
  const std::string_view comment =
      archive.substr(at + CENTRAL_BYTES + name_length + extra_length, comment_length);
  at += CENTRAL_BYTES + variable;
  if (e.method != METHOD_STORED && e.method != METHOD_DEFLATED) return std::nullopt;
  if (e.compressed == UINT32_MAX || e.size == UINT32_MAX || e.header_offset == UINT32_MAX) {
    return std::nullopt;
  }
  if (name.empty() || !printable_ascii(name) || !ascii(comment) || !plain_extra_fields(extra)) {
    return std::nullopt;
  }
  e.name = name;
  return e;
}

}  // namespace

std::optional<std::vector<ZipEntry>> read_central_directory(std::string_view archive) {
  const std::optional<std::size_t> record = end_record(archive);
  if (!record) return std::nullopt;
  const std::size_t r = *record;
  if (r >= ZIP64_LOCATOR_BYTES && u32(archive, r - ZIP64_LOCATOR_BYTES) == ZIP64_LOCATOR_SIGNATURE) {
    return std::nullopt;
  }
  const std::uint16_t disk = u16(archive, r + 4);
  const std::uint16_t directory_disk = u16(archive, r + 6);
  const std::uint16_t count_on_disk = u16(archive, r + 8);
  const std::uint16_t count = u16(archive, r + 10);
  const std::uint32_t size = u32(archive, r + 12);
  const std::uint32_t offset = u32(archive, r + 16);
  const std::uint16_t comment_length = u16(archive, r + 20);
  if (disk != 0 || directory_disk != 0 || count_on_disk != count) return std::nullopt;
  // libzip lets bytes follow the comment.
  if (archive.size() - r - END_RECORD_BYTES < comment_length) return std::nullopt;
  if (count == UINT16_MAX || size == UINT32_MAX || offset == UINT32_MAX) return std::nullopt;
  if (static_cast<std::uint64_t>(offset) + size > r) return std::nullopt;

  std::vector<ZipEntry> entries;
  entries.reserve(count);
  std::size_t at = offset;
  const std::size_t end = static_cast<std::size_t>(offset) + size;
  while (at < end) {
    if (entries.size() == count) return std::nullopt;
    std::optional<ZipEntry> entry = central_entry(archive, at, end);
    if (!entry) return std::nullopt;
    entries.push_back(std::move(*entry));
  }
  if (entries.size() != count) return std::nullopt;
  return entries;
}

std::optional<std::size_t> locate_entry(const std::vector<ZipEntry>& entries,
                                        std::string_view name, bool ignore_case) {
  // libzip takes the name as a C string.
  const std::string wanted(name.substr(0, name.find('\0')));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const bool same = ignore_case ? strcasecmp(wanted.c_str(), entries[i].name.c_str()) == 0
                                  : wanted == entries[i].name;
    if (same) return i;
  }
  return std::nullopt;
}

std::optional<std::string_view> entry_data(std::string_view archive, const ZipEntry& e) {
  if ((e.flags & (FLAG_ENCRYPTED | FLAG_STRONG_ENCRYPTION)) != 0) return std::nullopt;
  // libzip gives an entry of no compressed bytes as empty without looking at its header.
  if (e.compressed == 0) return e.size == 0 ? std::optional<std::string_view>("") : std::nullopt;
  if (e.method == METHOD_STORED && e.compressed != e.size) return std::nullopt;
  const std::size_t h = e.header_offset;
  if (archive.size() < LOCAL_BYTES || h > archive.size() - LOCAL_BYTES) return std::nullopt;
  if (u32(archive, h) != LOCAL_SIGNATURE || u16(archive, h + 6) != e.flags ||
      u16(archive, h + 8) != e.method) {
    return std::nullopt;
  }
  const std::uint32_t crc = u32(archive, h + 14);
  const std::uint32_t compressed = u32(archive, h + 18);
  const std::uint32_t size = u32(archive, h + 22);
  const bool same_values = crc == e.crc && compressed == e.compressed && size == e.size;
  const bool deferred = (e.flags & FLAG_DATA_DESCRIPTOR) != 0 && crc == 0 && compressed == 0 &&
                        size == 0;
  if (!same_values && !deferred) return std::nullopt;
  const std::size_t name_length = u16(archive, h + 26);
  const std::size_t extra_length = u16(archive, h + 28);
  const std::size_t data = h + LOCAL_BYTES + name_length + extra_length;
  if (data > archive.size() || archive.size() - data < e.compressed) return std::nullopt;
  if (archive.substr(h + LOCAL_BYTES, name_length) != e.name) return std::nullopt;
  if (!plain_extra_fields(archive.substr(h + LOCAL_BYTES + name_length, extra_length))) {
    return std::nullopt;
  }
  if ((e.flags & FLAG_DATA_DESCRIPTOR) != 0) {
    // The descriptor after the data: an optional signature, then the CRC and both sizes.
    std::size_t d = data + e.compressed;
    if (archive.size() - d >= 4 && u32(archive, d) == DESCRIPTOR_SIGNATURE) d += 4;
    if (archive.size() - d < 12 || u32(archive, d) != e.crc || u32(archive, d + 4) != e.compressed ||
        u32(archive, d + 8) != e.size) {
      return std::nullopt;
    }
  }
  return archive.substr(data, e.compressed);
}

bool inflate_entry(std::string_view data, const ZipEntry& e, char* out) {
  if (e.compressed == 0) return e.size == 0;
  if (e.method == METHOD_STORED) {
    std::memcpy(out, data.data(), e.size);
  } else {
    // A decompressor holds about 10 KB of tables: allocated per part (a few hundred
    // nanoseconds), as one kept per thread would need a destructor at each thread's exit.
    struct Free {
      void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
    };
    const std::unique_ptr<libdeflate_decompressor, Free> decompressor(
        libdeflate_alloc_decompressor());
    if (!decompressor) throw std::bad_alloc();
    // Without a count of bytes written, anything but exactly e.size bytes is a failure.
    if (libdeflate_deflate_decompress(decompressor.get(), data.data(), data.size(), out, e.size,
                                      nullptr) != LIBDEFLATE_SUCCESS) {
      return false;
    }
  }
  return libdeflate_crc32(0, out, e.size) == e.crc;
}

}  // namespace quillmere::ooxml::detail
