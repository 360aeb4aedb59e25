#include "ooxml/kept_package.hpp"

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <unordered_set>

#include "host/files.hpp"
#include "ooxml/detail/zip_format.hpp"
#include "text/failure.hpp"
#include "text/text.hpp"

namespace quillmere::ooxml {

using namespace detail;

namespace {

// The record's first word and the version of its form.
constexpr std::string_view RECORD_START = "QUILLMERE KEPT 1";
constexpr std::uint64_t MAX_32 = 0xFFFF'FFFF;
// Deflated bytes are copied and checked a piece at a time.
constexpr std::size_t COPY_PIECE = 1 << 20;

// ---- the record ----

void put_hex(std::string& out, std::uint64_t n) {
  char digits[24];
  const auto [end, error] = std::to_chars(digits, digits + sizeof digits, n, 16);
  out += ' ';
  out.append(digits, end);
}

// Reads the space and the hexadecimal number that start `line`; false when there is none
// or it passes `max` (kept_record's own form is checked by writing the record again).
bool take_hex(std::string_view& line, std::uint64_t max, std::uint64_t& n) {
  if (line.size() < 2 || line.front() != ' ') return false;
  const auto [end, error] = std::from_chars(line.data() + 1, line.data() + line.size(), n, 16);
  if (error != std::errc() || n > max) return false;
  line.remove_prefix(static_cast<std::size_t>(end - line.data()));
  return true;
}

// ---- reading little-endian fields ----

std::uint64_t le(const char* p, int n) {
  std::uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

// A refusal under way: appendable() returns it as it stands.
struct Refused {
  Refusal refusal;
  std::string why;
};

[[noreturn]] void refuse(Refusal refusal, std::string why) {
  throw Refused{refusal, std::move(why)};
}

std::string part_text(std::string_view name) {
  return "part '" + std::string(name) + "'";
}

// The bytes at `offset`, refused as cut short when the file does not hold them.
std::string read_at(const PackageBytes& bytes, std::uint64_t offset, std::uint64_t n) {
  if (offset > bytes.size() || n > bytes.size() - offset) {
    refuse(Refusal::Unreadable, "the file ends before the byte " + std::to_string(offset + n) +
                                    " that the package needs (cut short)");
  }
  std::string out(static_cast<std::size_t>(n), '\0');
  if (!bytes.read(offset, out.size(), out.data())) {
    refuse(Refusal::Unreadable, "the file cannot be read at byte " + std::to_string(offset));
  }
  return out;
}

// The CRC of the `n` bytes at `offset`, read a piece at a time.
std::uint32_t crc_of(const PackageBytes& bytes, std::uint64_t offset, std::uint64_t n) {
  uLong crc = 0;
  while (n > 0) {
    const std::uint64_t piece = std::min<std::uint64_t>(n, COPY_PIECE);
    const std::string got = read_at(bytes, offset, piece);
    crc = crc32_z(crc, reinterpret_cast<const Bytef*>(got.data()), got.size());
    offset += piece;
    n -= piece;
  }
  return static_cast<std::uint32_t>(crc);
}

// Where the central directory lies, from the end records, and the comment.
struct Directory {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint64_t count = 0;
  std::string comment;
};

Directory find_directory(const PackageBytes& bytes) {
  const std::uint64_t size = bytes.size();
  if (size < END_FIXED) refuse(Refusal::Unreadable, "the file is too short for a ZIP package");
  const std::uint64_t span = std::min<std::uint64_t>(size, END_FIXED + MAX_COMMENT);
  const std::string tail = read_at(bytes, size - span, span);
  // The end record is the one whose comment reaches the end of the file exactly.
  std::optional<std::size_t> at;
  for (std::size_t i = tail.size() - END_FIXED + 1; i-- > 0;) {
    if (le(&tail[i], 4) == END_OF_CENTRAL_DIRECTORY &&
        le(&tail[i + 20], 2) == tail.size() - i - END_FIXED) {
      at = i;
      break;
    }
  }
  if (!at) {
    refuse(Refusal::Unreadable, "no end record at the end of the file (cut short, or no ZIP)");
  }
  const char* end = &tail[*at];
  Directory dir;
  dir.count = le(end + 10, 2);
  dir.size = le(end + 12, 4);
  dir.offset = le(end + 16, 4);
  dir.comment = tail.substr(*at + END_FIXED);
  std::uint64_t directory_end = size - span + *at;  // where the central directory must end
  if (dir.count == 0xFFFF || dir.size == MAX_32 || dir.offset == MAX_32) {
    if (directory_end < ZIP64_LOCATOR_SIZE) refuse(Refusal::Unreadable, "no ZIP64 end locator");
    const std::string locator =
        read_at(bytes, directory_end - ZIP64_LOCATOR_SIZE, ZIP64_LOCATOR_SIZE);
    if (le(locator.data(), 4) != ZIP64_END_LOCATOR) {
      refuse(Refusal::Unreadable, "no ZIP64 end locator before the end record");
    }
    const std::uint64_t record_at = le(locator.data() + 8, 8);
    const std::string record = read_at(bytes, record_at, ZIP64_END_SIZE);
    if (le(record.data(), 4) != ZIP64_END_OF_CENTRAL_DIRECTORY ||
        record_at + ZIP64_END_SIZE != directory_end - ZIP64_LOCATOR_SIZE) {
      refuse(Refusal::Unreadable, "the ZIP64 end record is not where its locator says");
    }
    dir.count = le(record.data() + 32, 8);
    dir.size = le(record.data() + 40, 8);
    dir.offset = le(record.data() + 48, 8);
    directory_end = record_at;
  }
  if (dir.offset > directory_end || dir.size != directory_end - dir.offset) {
    refuse(Refusal::Unreadable, "the central directory does not end where the end records start");
  }
  return dir;
}

// The ZIP64 extra field's values in `extra` for the fields of `wide` (in the format's order:
// size, compressed size, offset), each given as 0xFFFFFFFF in its 32-bit place.
void widen(std::string_view extra, std::initializer_list<std::uint64_t*> wide,
           const std::string& where) {
  while (extra.size() >= 4) {
    const std::uint64_t tag = le(extra.data(), 2);
    const std::uint64_t length = le(extra.data() + 2, 2);
    if (length > extra.size() - 4) break;
    if (tag == ZIP64_EXTRA) {
      std::string_view values = extra.substr(4, length);
      for (std::uint64_t* field : wide) {
        if (*field != MAX_32) continue;
        if (values.size() < 8) refuse(Refusal::Unreadable, where + ": a ZIP64 field is short");
        *field = le(values.data(), 8);
        values.remove_prefix(8);
      }
      return;
    }
    extra.remove_prefix(4 + length);
  }
  for (std::uint64_t* field : wide) {
    if (*field == MAX_32) refuse(Refusal::Unreadable, where + ": a ZIP64 field is missing");
  }
}

// An entry of the central directory, and whether it is stored as the writer stores one.
struct DirectoryEntry {
  KeptPart part;
  bool plain = false;
};

// The central directory's entries, in order.
std::vector<DirectoryEntry> read_directory(const PackageBytes& bytes, const Directory& dir) {
  const std::string cd = read_at(bytes, dir.offset, dir.size);
  std::vector<DirectoryEntry> entries;
  std::size_t at = 0;
  for (std::uint64_t i = 0; i < dir.count; ++i) {
    if (cd.size() - at < CENTRAL_FIXED || le(&cd[at], 4) != CENTRAL_HEADER) {
      refuse(Refusal::Unreadable, "the central directory holds fewer entries than it says");
    }
    const char* h = &cd[at];
    const std::size_t name_size = le(h + 28, 2);
    const std::size_t extra_size = le(h + 30, 2);
    const std::size_t comment_size = le(h + 32, 2);
    if (cd.size() - at - CENTRAL_FIXED < name_size + extra_size + comment_size) {
      refuse(Refusal::Unreadable, "the central directory is cut short");
    }
    KeptPart entry;
    entry.name = cd.substr(at + CENTRAL_FIXED, name_size);
    entry.crc = static_cast<std::uint32_t>(le(h + 16, 4));
    entry.compressed = le(h + 20, 4);
    entry.size = le(h + 24, 4);
    entry.offset = le(h + 42, 4);
    widen(std::string_view(cd).substr(at + CENTRAL_FIXED + name_size, extra_size),
          {&entry.size, &entry.compressed, &entry.offset}, part_text(entry.name));
    // The writer's entries are deflated, plain (no encryption, no data descriptor).
    entries.push_back({std::move(entry), le(h + 10, 2) == DEFLATED && le(h + 8, 2) == 0});
    at += CENTRAL_FIXED + name_size + extra_size + comment_size;
  }
  if (at != cd.size()) refuse(Refusal::Unreadable, "the central directory holds more than it says");
  return entries;
}

// Where the deflated bytes of `part` start, after its local header, checked against it.
std::uint64_t data_offset(const PackageBytes& bytes, const KeptPart& part) {
  const std::string where = part_text(part.name);
  const std::string fixed = read_at(bytes, part.offset, LOCAL_FIXED);
  const std::size_t name_size = le(&fixed[26], 2);
  const std::size_t extra_size = le(&fixed[28], 2);
  const std::string rest = read_at(bytes, part.offset + LOCAL_FIXED, name_size + extra_size);
  std::uint64_t compressed = le(&fixed[18], 4);
  std::uint64_t size = le(&fixed[22], 4);
  if (le(fixed.data(), 4) != LOCAL_HEADER || rest.substr(0, name_size) != part.name) {
    refuse(Refusal::PartChanged, where + ": its local header is not there");
  }
  widen(std::string_view(rest).substr(name_size), {&size, &compressed}, where);
  if (le(&fixed[6], 2) != 0 || le(&fixed[8], 2) != DEFLATED || le(&fixed[14], 4) != part.crc ||
      compressed != part.compressed || size != part.size) {
    refuse(Refusal::PartChanged, where + ": its local header differs from the central directory");
  }
  return part.offset + LOCAL_FIXED + name_size + extra_size;
}

// Refuses unless the segments of `part` make up the part, and, when it is `appended` to,
// its deflated rows are as recorded. The tail's sizes are what the others leave.
void check_segments(const PackageBytes& bytes, KeptPart& part, std::uint64_t data, bool appended) {
  const std::string where = part_text(part.name);
  if (part.segments.empty()) {
    if (appended) refuse(Refusal::NotSegmented, where + " was not written cut in segments");
    return;
  }
  DeflatedSegment& head = part.segments[0];
  const DeflatedSegment& rows = part.segments[1];
  DeflatedSegment& tail = part.segments[2];
  if (head.deflated > part.compressed || rows.deflated > part.compressed - head.deflated ||
      head.inflated > part.size || rows.inflated > part.size - head.inflated) {
    refuse(Refusal::BadRecord, where + ": its segments are larger than the part");
  }
  tail.deflated = part.compressed - head.deflated - rows.deflated;
  tail.inflated = part.size - head.inflated - rows.inflated;
  const std::uint32_t crc =
      combined_crc(combined_crc(head.crc, rows.crc, rows.inflated), tail.crc, tail.inflated);
  if (crc != part.crc) refuse(Refusal::BadRecord, where + ": its segments do not make up the part");
  if (appended && crc_of(bytes, data + head.deflated, rows.deflated) != rows.deflated_crc) {
    refuse(Refusal::PartChanged, where + ": its deflated rows differ from the record's");
  }
}

Appendability check(const PackageBytes& bytes, const std::vector<std::string>& appended) {
  const Directory dir = find_directory(bytes);
  if (!dir.comment.starts_with(RECORD_START.substr(0, RECORD_START.find(' ')))) {
    refuse(Refusal::NoRecord,
           "the package holds no record of its streams (another program "
           "wrote or saved it)");
  }
  KeptRecord record;
  if (!read_kept_record(dir.comment, record)) {
    refuse(Refusal::BadRecord, "the record in the archive comment does not read");
  }
  if (dir.count != record.entries) {
    refuse(Refusal::PartsDiffer, "the package holds " + std::to_string(dir.count) +
                                     " entries, its record " + std::to_string(record.entries) +
                                     " (a part added or removed since)");
  }
  if (dir.offset != record.directory_offset || dir.size != record.directory_size) {
    refuse(Refusal::PartChanged,
           "the central directory is not where the record has it (the "
           "package was written again since)");
  }
  if (crc_of(bytes, dir.offset, dir.size) != record.directory_crc) {
    refuse(Refusal::PartChanged,
           "the central directory differs from the record's (a part "
           "changed since)");
  }
  Appendability result;
  KeptPackage& package = result.package;
  for (DirectoryEntry& entry : read_directory(bytes, dir)) {
    if (!entry.plain) {
      refuse(Refusal::PartChanged,
             part_text(entry.part.name) + " is not stored as the writer stores it");
    }
    package.parts.push_back(std::move(entry.part));
  }
  for (const KeptRecord::Cut& cut : record.cuts) {
    if (cut.index >= package.parts.size() || !package.parts[cut.index].segments.empty()) {
      refuse(Refusal::BadRecord, "the record names a part that is not there");
    }
    package.parts[cut.index].segments = cut.segments;
  }
  for (const std::string& name : appended) {
    if (package.find(name) == package.parts.size()) {
      refuse(Refusal::PartsDiffer, part_text(name) + " is not in the package");
    }
  }
  std::uint64_t end = 0;  // of the part before
  for (KeptPart& part : package.parts) {
    if (part.offset < end) refuse(Refusal::PartChanged, part_text(part.name) + " overlaps another");
    const std::uint64_t data = data_offset(bytes, part);
    end = data + part.compressed;
    if (end > dir.offset) {
      refuse(Refusal::Unreadable, part_text(part.name) + " runs into the central directory");
    }
    check_segments(bytes, part, data, std::ranges::find(appended, part.name) != appended.end());
    package.data_offsets.push_back(data);
  }
  package.file_size = bytes.size();
  package.directory_offset = dir.offset;
  package.body_crc = record.body_crc;
  return result;
}

// A package's file, read at offsets as every other reading of a package's file reads it.
class FileBytes final : public PackageBytes {
 public:
  explicit FileBytes(const std::filesystem::path& file) : file_(host::ReadOnlyFile::open(file)) {
    if (!file_) return;
    if (const std::optional<host::FileVersion> version = file_->version()) size_ = version->size;
  }
  bool open() const { return file_.has_value(); }
  std::uint64_t size() const override { return size_; }
  bool read(std::uint64_t offset, std::size_t n, char* out) const override {
    return file_->read_at(offset, n, out);
  }

 private:
  std::optional<host::ReadOnlyFile> file_;
  std::uint64_t size_ = 0;
};

// ---- the append ----

[[noreturn]] void changed(const std::string& target_text, const std::filesystem::path& master) {
  throw Failure(FailureKind::WorkbookWriteError, "cannot write '" + target_text + "': '" +
                                                     text::path_to_utf8(master) +
                                                     "' changed while it was appended to");
}

// The bytes before a package's central directory read front to back, each counted into
// their CRC, and handed on where asked.
class BodyReader {
 public:
  BodyReader(const FileBytes& in, const std::function<void()>& fail) : in_(in), fail_(fail) {}

  /// Reads the bytes up to `offset`, handing them to `sink` when there is one.
  void read_to(std::uint64_t offset, const DeflatedSink* sink) {
    if (offset < at_ || offset > in_.size()) fail_();
    while (at_ < offset) {
      piece_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(offset - at_, COPY_PIECE)));
      if (!in_.read(at_, piece_.size(), piece_.data())) fail_();
      crc_ = crc32_z(crc_, reinterpret_cast<const Bytef*>(piece_.data()), piece_.size());
      if (sink != nullptr) (*sink)(piece_);
      at_ += piece_.size();
    }
  }
  std::uint32_t crc() const { return static_cast<std::uint32_t>(crc_); }

 private:
  const FileBytes& in_;
  const std::function<void()>& fail_;
  std::string piece_;
  std::uint64_t at_ = 0;
  uLong crc_ = 0;
};

// ---- the read-back ----

// `deflated` inflated (a raw deflate stream or a segment of one), or nothing when it does
// not inflate; `last` when it must end the stream.
std::optional<std::string> inflate_segment(std::string_view deflated, bool last) {
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
  std::string out;
  char buffer[64 * 1024];
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflated.data()));
  z.avail_in = static_cast<uInt>(deflated.size());
  int rc = Z_OK;
  do {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    rc = inflate(&z, Z_SYNC_FLUSH);
    out.append(buffer, sizeof buffer - z.avail_out);
  } while (rc == Z_OK && (z.avail_in > 0 || z.avail_out == 0));
  inflateEnd(&z);
  const bool ended = rc == Z_STREAM_END;
  if (z.avail_in != 0 || ended != last || (rc != Z_STREAM_END && rc != Z_OK && rc != Z_BUF_ERROR)) {
    return std::nullopt;
  }
  return out;
}

struct ArchiveCloser {
  void operator()(zip_t* za) const { zip_discard(za); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

// Whether the entry `name` inflates whole with its CRC (libzip checks it at the close).
bool inflates_whole(zip_t* za, const std::string& name) {
  zip_file_t* file = zip_fopen(za, name.c_str(), 0);
  if (file == nullptr) return false;
  std::unique_ptr<char[]> buffer(new char[COPY_PIECE]);
  zip_int64_t n = 0;
  while ((n = zip_fread(file, buffer.get(), COPY_PIECE)) > 0) {
  }
  return zip_fclose(file) == 0 && n == 0;
}

}  // namespace

std::string kept_record(const KeptRecord& record) {
  std::string out(RECORD_START);
  for (const std::uint64_t n :
       {record.entries, record.directory_offset, record.directory_size,
        std::uint64_t{record.directory_crc}, std::uint64_t{record.body_crc}}) {
    put_hex(out, n);
  }
  out += '\n';
  for (const KeptRecord::Cut& cut : record.cuts) {
    if (cut.segments.size() != 3) return {};
    const DeflatedSegment& head = cut.segments[0];
    const DeflatedSegment& rows = cut.segments[1];
    out += 'C';
    for (const std::uint64_t n :
         {cut.index, head.deflated, head.inflated, std::uint64_t{head.crc}, rows.deflated,
          rows.inflated, std::uint64_t{rows.crc}, std::uint64_t{rows.deflated_crc},
          std::uint64_t{cut.segments[2].crc}}) {
      put_hex(out, n);
    }
    out += '\n';
  }
  return out.size() <= MAX_KEPT_RECORD ? out : std::string();
}

bool read_kept_record(std::string_view comment, KeptRecord& record) {
  record = KeptRecord{};
  const auto refused = [&] {
    record = KeptRecord{};
    return false;
  };
  if (comment.size() > MAX_KEPT_RECORD || !comment.starts_with(RECORD_START)) return refused();
  std::string_view rest = comment.substr(RECORD_START.size());
  const auto line_end = rest.find('\n');
  if (line_end == std::string_view::npos) return refused();
  std::string_view line = rest.substr(0, line_end);
  rest.remove_prefix(line_end + 1);
  std::uint64_t crcs[2] = {};
  if (!take_hex(line, UINT64_MAX, record.entries) ||
      !take_hex(line, UINT64_MAX, record.directory_offset) ||
      !take_hex(line, UINT64_MAX, record.directory_size) || !take_hex(line, MAX_32, crcs[0]) ||
      !take_hex(line, MAX_32, crcs[1]) || !line.empty()) {
    return refused();
  }
  record.directory_crc = static_cast<std::uint32_t>(crcs[0]);
  record.body_crc = static_cast<std::uint32_t>(crcs[1]);
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    if (end == std::string_view::npos || !rest.starts_with('C')) return refused();
    line = rest.substr(1, end - 1);
    rest.remove_prefix(end + 1);
    std::uint64_t n[9] = {};
    const std::uint64_t max[9] = {UINT64_MAX, UINT64_MAX, UINT64_MAX, MAX_32, UINT64_MAX,
                                  UINT64_MAX, MAX_32,     MAX_32,     MAX_32};
    for (int i = 0; i < 9; ++i) {
      if (!take_hex(line, max[i], n[i])) return refused();
    }
    if (!line.empty()) return refused();
    const auto crc = [](std::uint64_t v) { return static_cast<std::uint32_t>(v); };
    record.cuts.push_back(
        {n[0],
         {{n[1], n[2], crc(n[3]), 0}, {n[4], n[5], crc(n[6]), crc(n[7])}, {0, 0, crc(n[8]), 0}}});
  }
  // Only the record as kept_record writes it, to the byte.
  if (kept_record(record) != comment) return refused();
  return true;
}

std::size_t KeptPackage::find(std::string_view name) const {
  return static_cast<std::size_t>(std::ranges::find(parts, name, &KeptPart::name) - parts.begin());
}

Appendability appendable(const PackageBytes& bytes, const std::vector<std::string>& appended) {
  try {
    return check(bytes, appended);
  } catch (Refused& refused) {
    Appendability result;
    result.refusal = refused.refusal;
    result.why = std::move(refused.why);
    return result;
  }
}

Appendability appendable(const std::filesystem::path& file,
                         const std::vector<std::string>& appended) {
  const FileBytes bytes(file);
  if (!bytes.open()) {
    Appendability result;
    result.refusal = Refusal::Unreadable;
    result.why = "the file cannot be opened";
    return result;
  }
  return appendable(bytes, appended);
}

std::optional<std::string> read_kept_part(const std::filesystem::path& file,
                                          const KeptPackage& package, std::string_view name,
                                          std::uint64_t max_size, std::string& why) {
  const std::size_t i = package.find(name);
  if (i == package.parts.size()) {
    why = "the package has no " + part_text(name);
    return std::nullopt;
  }
  const KeptPart& part = package.parts[i];
  if (part.size > max_size) {
    why = part_text(name) + " holds " + std::to_string(part.size) + " bytes, more than the " +
          std::to_string(max_size) + " it may";
    return std::nullopt;
  }
  const FileBytes bytes(file);
  std::optional<std::string> inflated;
  try {
    if (!bytes.open()) refuse(Refusal::Unreadable, "the file cannot be opened");
    inflated = inflate_segment(read_at(bytes, package.data_offsets[i], part.compressed), true);
  } catch (const Refused& refused) {
    why = refused.why;
    return std::nullopt;
  }
  if (!inflated || inflated->size() != part.size ||
      crc32_z(0, reinterpret_cast<const Bytef*>(inflated->data()), inflated->size()) != part.crc) {
    why = part_text(name) + " does not inflate to the size and CRC its entry records";
    return std::nullopt;
  }
  return inflated;
}

void append_package(const std::filesystem::path& master, const KeptPackage& kept,
                    const AppendPlan& plan, const std::filesystem::path& out,
                    const std::string& target_text, bool zip64, std::uint64_t wide_from,
                    const std::function<void(std::size_t done, std::size_t total)>& after_part) {
  std::vector<const AppendedPart*> appended(kept.parts.size(), nullptr);
  std::vector<const ReplacedPart*> replaced(kept.parts.size(), nullptr);
  for (const AppendedPart& a : plan.appended) {
    const std::size_t i = kept.find(a.name);
    if (i == kept.parts.size() || kept.parts[i].segments.size() != 3) {
      throw std::logic_error("append_package: '" + a.name + "' is no part cut in three");
    }
    appended[i] = &a;
  }
  for (const ReplacedPart& r : plan.replaced) {
    const std::size_t i = kept.find(r.name);
    if (i == kept.parts.size() || appended[i] != nullptr) {
      throw std::logic_error("append_package: '" + r.name + "' cannot be replaced");
    }
    replaced[i] = &r;
  }
  std::error_code ec;
  if (std::filesystem::equivalent(master, out, ec)) {
    throw std::logic_error("append_package: the package would be written over itself");
  }
  const FileBytes in(master);
  if (!in.open() || in.size() != kept.file_size) changed(target_text, master);
  const std::function<void()> fail = [&] { changed(target_text, master); };
  BodyReader body(in, fail);

  ZipWriter zip(out, target_text, zip64, wide_from);
  for (std::size_t i = 0; i < kept.parts.size(); ++i) {
    const KeptPart& old = kept.parts[i];
    const std::uint64_t data = kept.data_offsets[i];
    body.read_to(data, nullptr);  // the local header, written anew
    if (replaced[i] != nullptr) {
      body.read_to(data + old.compressed, nullptr);
      zip.add_deflated(old.name, replaced[i]->part);
    } else if (appended[i] != nullptr) {
      const DeflatedPart head = deflate_segment(appended[i]->head, false);
      const DeflatedPart rows = deflate_segment(appended[i]->rows, false);
      const DeflatedPart tail = deflate_segment(appended[i]->tail, true);
      const DeflatedSegment& old_rows = old.segments[1];
      const DeflatedSegment& new_rows = rows.segments[0];
      const DeflatedSegment all_rows{
          old_rows.deflated + new_rows.deflated, old_rows.inflated + new_rows.inflated,
          combined_crc(old_rows.crc, new_rows.crc, new_rows.inflated),
          combined_crc(old_rows.deflated_crc, new_rows.deflated_crc, new_rows.deflated)};
      KeptPart shape;
      shape.name = old.name;
      shape.segments = {head.segments[0], all_rows, tail.segments[0]};
      for (const DeflatedSegment& s : shape.segments) {
        shape.crc = combined_crc(shape.crc, s.crc, s.inflated);
        shape.size += s.inflated;
        shape.compressed += s.deflated;
      }
      zip.add_streamed(shape, [&](const DeflatedSink& sink) {
        sink(head.deflated);
        body.read_to(data + old.segments[0].deflated, nullptr);
        body.read_to(data + old.segments[0].deflated + old_rows.deflated, &sink);
        body.read_to(data + old.compressed, nullptr);
        sink(rows.deflated);
        sink(tail.deflated);
      });
    } else {
      zip.add_streamed(
          old, [&](const DeflatedSink& sink) { body.read_to(data + old.compressed, &sink); });
    }
    if (after_part) after_part(i + 1, kept.parts.size());
  }
  // Every byte read, copied or not, was the one the record stands for.
  body.read_to(kept.directory_offset, nullptr);
  if (body.crc() != kept.body_crc) changed(target_text, master);
  zip.finish();
}

void check_appended(const std::filesystem::path& out, const AppendPlan& plan,
                    const std::string& target_text, bool whole_parts) {
  const auto damaged = [&](const std::string& why) {
    throw Failure(FailureKind::WorkbookWriteError,
                  "cannot write '" + target_text + "': the written workbook is incomplete (" + why +
                      "); is the disk or the temporary folder full?");
  };
  const std::string file_text = text::path_to_utf8(out);
  int error = 0;
  const Archive za(zip_open(file_text.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error));
  if (!za) {
    zip_error_t reason;
    zip_error_init_with_code(&reason, error);
    const std::string why = zip_error_strerror(&reason);
    zip_error_fini(&reason);
    damaged("not a readable ZIP package: " + why);
  }

  std::vector<std::string> names;
  for (const AppendedPart& a : plan.appended) names.push_back(a.name);
  const Appendability found = appendable(out, names);
  if (!found) damaged(found.why);
  const KeptPackage& package = found.package;
  const FileBytes bytes(out);
  const auto deflated_at = [&](std::uint64_t offset, std::uint64_t n) {
    std::string s(static_cast<std::size_t>(n), '\0');
    if (!bytes.read(offset, s.size(), s.data())) damaged("it cannot be read back");
    return s;
  };
  if (crc_of(bytes, 0, package.directory_offset) != package.body_crc) {
    damaged("its bytes are not those written");
  }
  for (const AppendedPart& a : plan.appended) {
    const std::size_t i = package.find(a.name);
    const KeptPart& part = package.parts[i];
    const std::vector<DeflatedSegment>& s = part.segments;
    const std::uint64_t data = package.data_offsets[i];
    // The new rows: the last bytes of the rows segment, as long as their deflate is.
    const DeflatedPart new_rows = deflate_segment(a.rows, false);
    const std::uint64_t rows_end = data + s[0].deflated + s[1].deflated;
    const std::uint64_t new_deflated = new_rows.deflated.size();
    if (new_deflated > s[1].deflated) damaged(part_text(a.name) + " lacks its new rows");
    const std::optional<std::string> head =
        inflate_segment(deflated_at(data, s[0].deflated), false);
    const std::optional<std::string> rows =
        inflate_segment(deflated_at(rows_end - new_deflated, new_deflated), false);
    const std::optional<std::string> tail =
        inflate_segment(deflated_at(rows_end, s[2].deflated), true);
    if (head != a.head || rows != a.rows || tail != a.tail) {
      damaged(part_text(a.name) + " does not inflate to the rows appended");
    }
    if (whole_parts && !inflates_whole(za.get(), a.name)) {
      damaged(part_text(a.name) + " does not inflate whole with its CRC");
    }
  }
  for (const ReplacedPart& r : plan.replaced) {
    if (!inflates_whole(za.get(), r.name)) damaged(part_text(r.name) + " is cut short");
  }
}

}  // namespace quillmere::ooxml
