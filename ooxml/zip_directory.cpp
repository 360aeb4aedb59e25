#include "ooxml/detail/zip_directory.hpp"

#include <libdeflate.h>
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "ooxml/detail/zip_format.hpp"

namespace quillmere::ooxml::detail {

namespace {

constexpr std::uint32_t DESCRIPTOR_SIGNATURE = 0x08074b50;
// libzip looks for the end record in this many bytes at the end of the archive: the longest
// comment, the record and a ZIP64 locator.
constexpr std::size_t END_SEARCH_BYTES = 65536 + END_FIXED + ZIP64_LOCATOR_SIZE;

constexpr std::uint16_t FLAG_ENCRYPTED = 1U << 0;
constexpr std::uint16_t FLAG_DATA_DESCRIPTOR = 1U << 3;
constexpr std::uint16_t FLAG_STRONG_ENCRYPTION = 1U << 6;
constexpr std::uint16_t METHOD_STORED = 0;

// The extra fields that libzip reads itself and that change what it gives: ZIP64 sizes
// (ZIP64_EXTRA), a Unicode name and WinZip's encryption.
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
    if (id == ZIP64_EXTRA || id == FIELD_UNICODE_NAME || id == FIELD_AES) return false;
    if (fields.size() - at - 4 < length) return false;
    at += 4 + length;
  }
  for (; at < fields.size(); ++at) {
    if (fields[at] != '\0') return false;
  }
  return true;
}

// The bytes of an archive from `base` to its end: all of a package held in memory, or the
// tail of one read from a file. A look before `base` cannot be told.
struct Tail {
  std::string_view bytes;
  std::uint64_t base = 0;

  std::uint64_t total() const { return base + bytes.size(); }
  bool holds(std::uint64_t at) const { return at >= base; }
  std::uint16_t u16_at(std::uint64_t at) const { return u16(bytes, at - base); }
  std::uint32_t u32_at(std::uint64_t at) const { return u32(bytes, at - base); }
  std::string_view at(std::uint64_t at, std::size_t n) const { return bytes.substr(at - base, n); }
};

// Whether libzip surely refuses the end record candidate at `at` (and so takes another):
// one of the checks that fail its reading of a candidate fails. What lies before the tail
// cannot be told, so it is no sure refusal.
bool refused_end_record(const Tail& archive, std::uint64_t at) {
  if (at >= ZIP64_LOCATOR_SIZE) {
    if (!archive.holds(at - ZIP64_LOCATOR_SIZE)) return false;
    if (archive.u32_at(at - ZIP64_LOCATOR_SIZE) == ZIP64_END_LOCATOR) {
      return false;  // read as ZIP64: not worth telling
    }
  }
  const std::uint16_t count = archive.u16_at(at + 10);
  const std::uint64_t size = archive.u32_at(at + 12);
  const std::uint64_t offset = archive.u32_at(at + 16);
  const std::uint64_t tail = archive.total() - at - END_FIXED;
  if (archive.u32_at(at + 4) != 0 || archive.u16_at(at + 8) != count) return true;
  if (offset + size > at || tail < archive.u16_at(at + 20)) return true;
  if (size == 0) return count != 0;
  // Too short for an entry: libzip stops with bytes left over, unless it reads an entry
  // past the directory's end, which this does not tell.
  if (size < CENTRAL_FIXED) return count == 0;
  if (!archive.holds(offset)) return false;
  return archive.u32_at(offset) != CENTRAL_HEADER;
}

// Where the search for the end record begins in an archive of `total` bytes, less the room
// of a ZIP64 locator before it.
std::uint64_t search_start(std::uint64_t total) {
  return total > END_SEARCH_BYTES + ZIP64_LOCATOR_SIZE
             ? total - END_SEARCH_BYTES - ZIP64_LOCATOR_SIZE
             : 0;
}

// The offset of the end record libzip takes, or nothing when it may weigh several against
// each other (by a consistency score): the last candidate, when libzip surely refuses every
// other one (an embedded package's record, stored, is one such).
std::optional<std::uint64_t> end_record(const Tail& archive) {
  const std::uint64_t total = archive.total();
  if (total < END_FIXED) return std::nullopt;
  const std::uint64_t last = total - END_FIXED;
  const std::uint64_t first = total > END_SEARCH_BYTES ? total - END_SEARCH_BYTES : 0;
  if (!archive.holds(search_start(total))) return std::nullopt;
  std::optional<std::uint64_t> found;
  for (std::uint64_t at = last + 1; at-- > first;) {
    if (archive.bytes[at - archive.base] != 'P' || archive.u32_at(at) != END_OF_CENTRAL_DIRECTORY) {
      continue;
    }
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
std::optional<ZipEntry> central_entry(const Tail& archive, std::uint64_t& at, std::uint64_t end) {
  if (end - at < CENTRAL_FIXED || archive.u32_at(at) != CENTRAL_HEADER) return std::nullopt;
  ZipEntry e;
  e.flags = archive.u16_at(at + 8);
  e.method = archive.u16_at(at + 10);
  e.crc = archive.u32_at(at + 16);
  e.compressed = archive.u32_at(at + 20);
  e.size = archive.u32_at(at + 24);
  const std::size_t name_length = archive.u16_at(at + 28);
  const std::size_t extra_length = archive.u16_at(at + 30);
  const std::size_t comment_length = archive.u16_at(at + 32);
  e.header_offset = archive.u32_at(at + 42);
  const std::size_t variable = name_length + extra_length + comment_length;
  if (end - at - CENTRAL_FIXED < variable) return std::nullopt;
  const std::string_view name = archive.at(at + CENTRAL_FIXED, name_length);
  const std::string_view extra = archive.at(at + CENTRAL_FIXED + name_length, extra_length);
  const std::string_view comment =
      archive.at(at + CENTRAL_FIXED + name_length + extra_length, comment_length);
  at += CENTRAL_FIXED + variable;
  if (e.method != METHOD_STORED && e.method != DEFLATED) return std::nullopt;
  if (e.compressed == UINT32_MAX || e.size == UINT32_MAX || e.header_offset == UINT32_MAX) {
    return std::nullopt;
  }
  if (name.empty() || !printable_ascii(name) || !ascii(comment) || !plain_extra_fields(extra)) {
    return std::nullopt;
  }
  e.name = name;
  return e;
}

// The central directory as read_central_directory gives it, from a tail that holds the
// search for the end record; nothing, too, when the directory begins before the tail.
std::optional<std::vector<ZipEntry>> directory_in(const Tail& archive) {
  const std::optional<std::uint64_t> record = end_record(archive);
  if (!record) return std::nullopt;
  const std::uint64_t r = *record;
  if (r >= ZIP64_LOCATOR_SIZE && archive.u32_at(r - ZIP64_LOCATOR_SIZE) == ZIP64_END_LOCATOR) {
    return std::nullopt;
  }
  const std::uint16_t disk = archive.u16_at(r + 4);
  const std::uint16_t directory_disk = archive.u16_at(r + 6);
  const std::uint16_t count_on_disk = archive.u16_at(r + 8);
  const std::uint16_t count = archive.u16_at(r + 10);
  const std::uint32_t size = archive.u32_at(r + 12);
  const std::uint32_t offset = archive.u32_at(r + 16);
  const std::uint16_t comment_length = archive.u16_at(r + 20);
  if (disk != 0 || directory_disk != 0 || count_on_disk != count) return std::nullopt;
  // libzip lets bytes follow the comment.
  if (archive.total() - r - END_FIXED < comment_length) return std::nullopt;
  if (count == UINT16_MAX || size == UINT32_MAX || offset == UINT32_MAX) return std::nullopt;
  if (static_cast<std::uint64_t>(offset) + size > r) return std::nullopt;
  if (!archive.holds(offset)) return std::nullopt;

  std::vector<ZipEntry> entries;
  entries.reserve(count);
  std::uint64_t at = offset;
  const std::uint64_t end = static_cast<std::uint64_t>(offset) + size;
  while (at < end) {
    if (entries.size() == count) return std::nullopt;
    std::optional<ZipEntry> entry = central_entry(archive, at, end);
    if (!entry) return std::nullopt;
    entries.push_back(std::move(*entry));
  }
  if (entries.size() != count) return std::nullopt;
  return entries;
}

}  // namespace

std::optional<std::vector<ZipEntry>> read_central_directory(std::string_view archive) {
  return directory_in(Tail{archive, 0});
}

std::optional<std::vector<ZipEntry>> read_central_directory(std::uint64_t archive_size,
                                                            const ReadAt& read) {
  if (archive_size < END_FIXED) return std::nullopt;
  const auto read_tail = [&](std::uint64_t from, std::string& into) {
    into.resize(static_cast<std::size_t>(archive_size - from));
    return read(from, into.size(), into.data());
  };
  std::string bytes;
  std::uint64_t base = search_start(archive_size);
  if (!read_tail(base, bytes)) return std::nullopt;
  const Tail tail{bytes, base};
  const std::optional<std::uint64_t> record = end_record(tail);
  if (!record) return std::nullopt;
  const std::uint64_t offset = tail.u32_at(*record + 16);
  const std::uint64_t size = tail.u32_at(*record + 12);
  if (offset >= base) return directory_in(tail);
  // The directory and the record, with no more than a search's worth of other bytes between
  // them: anything else is left to libzip rather than read whole.
  if (offset + size > *record || *record - offset - size > END_SEARCH_BYTES) return std::nullopt;
  if (!read_tail(offset, bytes)) return std::nullopt;
  return directory_in(Tail{bytes, offset});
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

std::optional<std::uint64_t> entry_data(std::uint64_t archive_size, const ReadAt& read,
                                        const ZipEntry& e) {
  if ((e.flags & (FLAG_ENCRYPTED | FLAG_STRONG_ENCRYPTION)) != 0) return std::nullopt;
  // libzip gives an entry of no compressed bytes as empty without looking at its header.
  if (e.compressed == 0) return e.size == 0 ? std::optional<std::uint64_t>(0) : std::nullopt;
  if (e.method == METHOD_STORED && e.compressed != e.size) return std::nullopt;
  const std::uint64_t h = e.header_offset;
  if (archive_size < LOCAL_FIXED || h > archive_size - LOCAL_FIXED) return std::nullopt;
  std::string header(LOCAL_FIXED, '\0');
  if (!read(h, LOCAL_FIXED, header.data())) return std::nullopt;
  if (u32(header, 0) != LOCAL_HEADER || u16(header, 6) != e.flags || u16(header, 8) != e.method) {
    return std::nullopt;
  }
  const std::uint32_t crc = u32(header, 14);
  const std::uint32_t compressed = u32(header, 18);
  const std::uint32_t size = u32(header, 22);
  const bool same_values = crc == e.crc && compressed == e.compressed && size == e.size;
  const bool deferred = (e.flags & FLAG_DATA_DESCRIPTOR) != 0 && crc == 0 && compressed == 0 &&
                        size == 0;
  if (!same_values && !deferred) return std::nullopt;
  const std::size_t name_length = u16(header, 26);
  const std::size_t extra_length = u16(header, 28);
  const std::uint64_t data = h + LOCAL_FIXED + name_length + extra_length;
  if (data > archive_size || archive_size - data < e.compressed) return std::nullopt;
  std::string fields(name_length + extra_length, '\0');
  if (!read(h + LOCAL_FIXED, fields.size(), fields.data())) return std::nullopt;
  if (std::string_view(fields).substr(0, name_length) != e.name) return std::nullopt;
  if (!plain_extra_fields(std::string_view(fields).substr(name_length))) return std::nullopt;
  if ((e.flags & FLAG_DATA_DESCRIPTOR) != 0) {
    // The descriptor after the data: an optional signature, then the CRC and both sizes.
    const std::uint64_t d = data + e.compressed;
    std::string descriptor(static_cast<std::size_t>(std::min<std::uint64_t>(16, archive_size - d)),
                           '\0');
    if (!read(d, descriptor.size(), descriptor.data())) return std::nullopt;
    std::size_t at = 0;
    if (descriptor.size() >= 4 && u32(descriptor, 0) == DESCRIPTOR_SIGNATURE) at = 4;
    if (descriptor.size() - at < 12 || u32(descriptor, at) != e.crc ||
        u32(descriptor, at + 4) != e.compressed || u32(descriptor, at + 8) != e.size) {
      return std::nullopt;
    }
  }
  return data;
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
