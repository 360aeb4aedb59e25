#include "ooxml/zip_writer.hpp"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <limits>
#include <system_error>

#include "host/files.hpp"
#include "ooxml/detail/zip_format.hpp"
#include "ooxml/kept_package.hpp"
#include "text/failure.hpp"

namespace quillmere::ooxml {

using namespace detail;

namespace {

// Version 2.0 reads deflated entries; 4.5 is the least that reads ZIP64.
constexpr std::uint16_t VERSION_DEFLATE = 20;
constexpr std::uint16_t VERSION_ZIP64 = 45;
// 1980-01-01 00:00, the first date a ZIP entry can hold: the package says nothing of when
// its parts were made (the workbook's properties do).
constexpr std::uint16_t DOS_TIME = 0;
constexpr std::uint16_t DOS_DATE = (1 << 5) | 1;
constexpr std::uint32_t MAX_32 = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint16_t MAX_16 = std::numeric_limits<std::uint16_t>::max();
constexpr std::uint16_t ZIP64_LOCAL_EXTRA_SIZE = 20;  // tag, length, two 64-bit sizes
constexpr const char* TOO_LARGE =
    "the workbook would pass 4 GiB, more than a package without ZIP64 holds";

// Little-endian fields of a header, gathered before one write.
class Fields {
 public:
  Fields& u16(std::uint64_t v) { return put(v, 2); }
  Fields& u32(std::uint64_t v) { return put(v, 4); }
  Fields& u64(std::uint64_t v) { return put(v, 8); }
  Fields& bytes(std::string_view s) {
    out_.append(s);
    return *this;
  }
  const std::string& str() const { return out_; }

 private:
  Fields& put(std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out_ += static_cast<char>((v >> (8 * i)) & 0xFF);
    return *this;
  }
  std::string out_;
};

// Whether the system's `error` says that the disk, or the file-size limit, leaves no room:
// the writing then stops but the rest is counted, so that the message can say how much room
// the whole workbook needs.
bool no_room(int error) {
  const std::error_code ec(error, std::generic_category());
  return ec == std::errc::no_space_on_device || ec == std::errc::file_too_large;
}

}  // namespace

std::uint32_t combined_crc(std::uint32_t first, std::uint32_t second, std::uint64_t second_size) {
  // zlib's length is a long, 32 bits on Windows; combining with a CRC of 0 only shifts the
  // first one past that many zero bytes, so a longer length goes in pieces.
  constexpr std::uint64_t PIECE = std::uint64_t{1} << 30;
  uLong crc = first;
  for (; second_size > PIECE; second_size -= PIECE) {
    crc = crc32_combine(crc, 0, static_cast<z_off_t>(PIECE));
  }
  return static_cast<std::uint32_t>(crc32_combine(crc, second, static_cast<z_off_t>(second_size)));
}

PartDeflater::PartDeflater(Drain drain)
    : drain_(std::move(drain)),
      stream_(std::make_unique<z_stream_s>()),
      input_(new char[INPUT_SIZE]),
      output_(new char[OUTPUT_SIZE]) {
  // Raw deflate (no zlib header), as ZIP entries hold it.
  if (deflateInit2(stream_.get(), DEFLATE_LEVEL, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    stream_.reset();
    throw std::bad_alloc();
  }
}

PartDeflater::~PartDeflater() {
  if (stream_) deflateEnd(stream_.get());
}

void PartDeflater::append_decimal(std::uint64_t n) {
  char digits[20];
  const auto [end, error] = std::to_chars(digits, digits + sizeof digits, n);
  append(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

void PartDeflater::append_long(std::string_view bytes) {
  deflate_input(false);
  if (bytes.size() <= INPUT_SIZE) {
    std::memcpy(input_.get(), bytes.data(), bytes.size());
    used_ = bytes.size();
    return;
  }
  deflate_bytes(bytes.data(), bytes.size(), false);
}

void PartDeflater::deflate_input(int flush) {
  deflate_bytes(input_.get(), used_, flush);
  used_ = 0;
}

void PartDeflater::deflate_bytes(const char* bytes, std::size_t n, int last_flush) {
  size_ += n;
  z_stream& z = *stream_;
  // zlib counts in 32-bit units: a longer piece goes in several calls.
  constexpr std::size_t MAX_PIECE = std::size_t{1} << 30;
  do {
    const std::size_t piece = std::min(n, MAX_PIECE);
    segment_.crc = static_cast<std::uint32_t>(
        crc32(segment_.crc, reinterpret_cast<const Bytef*>(bytes), static_cast<uInt>(piece)));
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes));
    z.avail_in = static_cast<uInt>(piece);
    bytes += piece;
    n -= piece;
    const int flush = n == 0 ? last_flush : Z_NO_FLUSH;
    int rc = Z_OK;
    do {
      z.next_out = reinterpret_cast<Bytef*>(output_.get() + pending_);
      z.avail_out = static_cast<uInt>(OUTPUT_SIZE - pending_);
      rc = deflate(&z, flush);
      // Only a state that was never set up gives it; nothing a part holds can.
      if (rc == Z_STREAM_ERROR) throw std::logic_error("deflate: the stream state is broken");
      const std::size_t made = OUTPUT_SIZE - pending_ - z.avail_out;
      segment_.deflated_crc = static_cast<std::uint32_t>(
          crc32(segment_.deflated_crc, reinterpret_cast<const Bytef*>(output_.get() + pending_),
                static_cast<uInt>(made)));
      compressed_ += made;
      pending_ += made;
      if (pending_ == OUTPUT_SIZE) drain_output();
      // A flush is done once deflate leaves room in the output; the end, once it says so.
    } while (z.avail_in > 0 || (flush == Z_FINISH && rc != Z_STREAM_END) ||
             (flush == Z_FULL_FLUSH && z.avail_out == 0));
  } while (n > 0);
}

void PartDeflater::cut() {
  deflate_input(Z_FULL_FLUSH);
  end_segment();
  drain_output();
}

void PartDeflater::finish() {
  deflate_input(Z_FINISH);
  end_segment();
  drain_output();
}

void PartDeflater::end_segment() {
  segment_.inflated = size_ - segment_from_;
  segment_.deflated = compressed_ - segment_compressed_from_;
  ended_crc_ = combined_crc(ended_crc_, segment_.crc, segment_.inflated);
  segments_.push_back(segment_);
  segment_ = DeflatedSegment{};
  segment_from_ = size_;
  segment_compressed_from_ = compressed_;
}

std::uint32_t PartDeflater::crc() const {
  return combined_crc(ended_crc_, segment_.crc, size_ - segment_from_);
}

void PartDeflater::drain_output() {
  if (pending_ == 0) return;
  drain_(std::string_view(output_.get(), pending_));
  pending_ = 0;
}

DeflatedPart deflate_part(const std::function<void(PartDeflater&)>& write) {
  DeflatedPart part;
  PartDeflater out([&](std::string_view bytes) { part.deflated.append(bytes); });
  write(out);
  out.finish();
  part.crc = out.crc();
  part.size = out.size();
  if (out.segments().size() > 1) part.segments = out.segments();
  return part;
}

DeflatedPart deflate_part(std::string_view bytes) {
  return deflate_part([bytes](PartDeflater& out) { out.append(bytes); });
}

DeflatedPart deflate_segment(std::string_view bytes, bool last) {
  DeflatedPart part;
  PartDeflater out([&](std::string_view deflated) { part.deflated.append(deflated); });
  out.append(bytes);
  if (last) {
    out.finish();
  } else {
    out.cut();
  }
  part.crc = out.crc();
  part.size = out.size();
  part.segments = out.segments();
  return part;
}

SpooledPart::SpooledPart(const std::filesystem::path& target, std::string target_text)
    : file_(target),
      target_text_(std::move(target_text)),
      deflater_([this](std::string_view deflated) { write(deflated); }) {
  errno = 0;
  stream_.open(file_.path(), std::ios::binary | std::ios::out | std::ios::trunc);
  if (!stream_) fail_io("cannot create the file", errno);
}

void SpooledPart::write(std::string_view deflated) {
  written_ += deflated.size();
  if (out_of_room_ != 0) return;  // counted only, for the size the package's message names
  errno = 0;
  stream_.write(deflated.data(), static_cast<std::streamsize>(deflated.size()));
  if (!stream_) stop_or_fail();
}

void SpooledPart::stop_or_fail() {
  const int error = errno;
  if (!no_room(error)) fail_io("cannot write the file", error);
  out_of_room_ = error;
}

void SpooledPart::finish() {
  deflater_.finish();
  if (out_of_room_ == 0) {
    errno = 0;
    stream_.flush();
    if (!stream_) stop_or_fail();
  }
  stream_.close();
  if (!stream_ && out_of_room_ == 0) fail_io("cannot close the file", errno);
  shape_.crc = deflater_.crc();
  shape_.size = deflater_.size();
  shape_.compressed = written_;
  if (deflater_.segments().size() > 1) shape_.segments = deflater_.segments();
}

void SpooledPart::read(const std::function<void(std::string_view deflated)>& sink) const {
  std::ifstream in(file_.path(), std::ios::binary);
  if (!in) fail_io("cannot read the file", errno);
  constexpr std::size_t PIECE = 256 * 1024;
  const std::unique_ptr<char[]> buffer(new char[PIECE]);
  std::uint64_t left = shape_.compressed;
  while (left > 0) {
    const auto n = static_cast<std::streamsize>(std::min<std::uint64_t>(left, PIECE));
    errno = 0;
    in.read(buffer.get(), n);
    if (in.gcount() != n) fail_io("cannot read the file", errno);
    sink(std::string_view(buffer.get(), static_cast<std::size_t>(n)));
    left -= static_cast<std::uint64_t>(n);
  }
}

void SpooledPart::fail_io(const char* doing, int error) const {
  std::string why = doing;
  if (error != 0) why = std::error_code(error, std::generic_category()).message();
  throw Failure(FailureKind::WorkbookWriteError, "cannot write '" + target_text_ + "': " + why);
}

ZipWriter::ZipWriter(const std::filesystem::path& file, std::string target_text, bool zip64,
                     std::uint64_t wide_from)
    : path_(file),
      target_text_(std::move(target_text)),
      zip64_(zip64),
      wide_from_(std::min<std::uint64_t>(wide_from, MAX_32)),
      output_(new char[OUTPUT_SIZE]) {
  errno = 0;
  file_.open(file, std::ios::binary | std::ios::out | std::ios::trunc);
  if (!file_) fail_io("cannot create the file");
}

ZipWriter::~ZipWriter() = default;

std::uint32_t ZipWriter::narrow(std::uint64_t value) const {
  return value < wide_from_ ? static_cast<std::uint32_t>(value) : MAX_32;
}

void ZipWriter::write_local_header(const KeptPart& entry) {
  const std::uint16_t extra_size = zip64_ ? ZIP64_LOCAL_EXTRA_SIZE : 0;
  const std::uint64_t end =
      position_ + LOCAL_FIXED + entry.name.size() + extra_size + entry.compressed;
  if (!zip64_ &&
      (entry.size >= wide_from_ || entry.compressed >= wide_from_ || end >= wide_from_)) {
    fail(TOO_LARGE);
  }
  // A ZIP64 entry's sizes go in its extra field, and in the 32-bit fields too while both fit
  // there: some readers (LibreOffice 7) compare those with the central directory's. Once
  // one does not, both fields say 0xFFFFFFFF, as the format asks of a local header whose
  // extra field holds both sizes: libzip's consistency check refuses an entry of 5 GB
  // that deflates to 500 MB otherwise, and the written workbook with it.
  const bool wide = zip64_ && (entry.size >= wide_from_ || entry.compressed >= wide_from_);
  Fields header;
  header.u32(LOCAL_HEADER)
      .u16(zip64_ ? VERSION_ZIP64 : VERSION_DEFLATE)
      .u16(0)
      .u16(DEFLATED)
      .u16(DOS_TIME)
      .u16(DOS_DATE)
      .u32(entry.crc)
      .u32(wide ? MAX_32 : entry.compressed)
      .u32(wide ? MAX_32 : entry.size)
      .u16(entry.name.size())
      .u16(extra_size)
      .bytes(entry.name);
  if (zip64_) header.u16(ZIP64_EXTRA).u16(16).u64(entry.size).u64(entry.compressed);
  write_out(header.str().data(), header.str().size());
}

void ZipWriter::add_deflated(std::string_view name, const DeflatedPart& part) {
  KeptPart entry{std::string(name),    position_, part.crc,
                 part.deflated.size(), part.size, part.segments};
  write_local_header(entry);
  write_out(part.deflated.data(), part.deflated.size());
  entries_.push_back(std::move(entry));
}

void ZipWriter::add_streamed(const KeptPart& shape,
                             const std::function<void(const DeflatedSink&)>& write) {
  KeptPart entry = shape;
  entry.offset = position_;
  write_local_header(entry);
  std::uint64_t written = 0;
  write([&](std::string_view bytes) {
    written += bytes.size();
    if (written > entry.compressed) throw std::logic_error("add_streamed: more bytes than said");
    write_out(bytes.data(), bytes.size());
  });
  if (written != entry.compressed) throw std::logic_error("add_streamed: fewer bytes than said");
  entries_.push_back(std::move(entry));
}

void ZipWriter::add_spooled(std::string_view name, const SpooledPart& part) {
  KeptPart entry = part.shape();
  entry.name = name;
  entry.offset = position_;
  write_local_header(entry);
  if (part.out_of_room() != 0) {
    // The part's bytes are not there to copy: the package stops here, counted on.
    flush_output();
    if (out_of_room_ == 0) out_of_room_ = part.out_of_room();
    pending_ = 0;
    position_ += entry.compressed;
  } else {
    part.read([&](std::string_view bytes) { write_out(bytes.data(), bytes.size()); });
  }
  entries_.push_back(std::move(entry));
}

void ZipWriter::write_central_directory() {
  const std::uint64_t start = position_;
  const std::uint32_t body_crc = crc_;
  crc_ = 0;
  for (const KeptPart& entry : entries_) {
    // A ZIP64 archive gives a size or offset that passes 32 bits in the entry's extra field
    // and 0xFFFFFFFF in its place.
    Fields extra;
    const auto field = [&](std::uint64_t value) -> std::uint64_t {
      if (value < wide_from_) return value;
      extra.u64(value);
      return MAX_32;
    };
    const std::uint64_t size = field(entry.size);
    const std::uint64_t compressed = field(entry.compressed);
    const std::uint64_t offset = field(entry.offset);
    std::string extra_field;
    if (!extra.str().empty()) {
      extra_field = Fields().u16(ZIP64_EXTRA).u16(extra.str().size()).bytes(extra.str()).str();
    }
    const std::uint16_t version = zip64_ ? VERSION_ZIP64 : VERSION_DEFLATE;
    Fields header;
    header.u32(CENTRAL_HEADER)
        .u16(version)
        .u16(version)
        .u16(0)
        .u16(DEFLATED)
        .u16(DOS_TIME)
        .u16(DOS_DATE)
        .u32(entry.crc)
        .u32(compressed)
        .u32(size)
        .u16(entry.name.size())
        .u16(extra_field.size())
        .u16(0)  // comment
        .u16(0)  // disk
        .u16(0)  // internal attributes
        .u32(0)  // external attributes
        .u32(offset)
        .bytes(entry.name)
        .bytes(extra_field);
    write_out(header.str().data(), header.str().size());
  }
  const std::uint64_t length = position_ - start;
  const std::uint32_t directory_crc = crc_;
  const std::uint64_t count = entries_.size();
  // The ZIP64 end records only when the end record cannot say it all: readers that know no
  // ZIP64 (LibreOffice 7.4) take the records for data before the archive and misread it.
  const bool wide = count >= MAX_16 || length >= wide_from_ || start >= wide_from_;
  if (wide && !zip64_) fail(TOO_LARGE);
  Fields end;
  if (wide) {
    const std::uint64_t record = position_;
    end.u32(ZIP64_END_OF_CENTRAL_DIRECTORY)
        .u64(44)  // the record's length after this field
        .u16(VERSION_ZIP64)
        .u16(VERSION_ZIP64)
        .u32(0)
        .u32(0)
        .u64(count)
        .u64(count)
        .u64(length)
        .u64(start);
    end.u32(ZIP64_END_LOCATOR).u32(0).u64(record).u32(1);
  }
  end.u32(END_OF_CENTRAL_DIRECTORY)
      .u16(0)
      .u16(0)
      .u16(std::min<std::uint64_t>(count, MAX_16))
      .u16(std::min<std::uint64_t>(count, MAX_16))
      .u32(narrow(length))
      .u32(narrow(start));
  // The record of the package and its cut parts, for a later append.
  KeptRecord record{count, start, length, directory_crc, body_crc, {}};
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].segments.size() == 3) record.cuts.push_back({i, entries_[i].segments});
  }
  const std::string comment = record.cuts.empty() ? std::string() : kept_record(record);
  end.u16(comment.size()).bytes(comment);
  write_out(end.str().data(), end.str().size());
}

void ZipWriter::finish() {
  write_central_directory();
  flush_output();
  if (out_of_room_ != 0) fail_io("cannot write the file", out_of_room_);
  file_.flush();
  if (!file_) fail_io("cannot write the file");
  file_.close();
  if (!file_) fail_io("cannot close the file");
}

void ZipWriter::write_out(const char* bytes, std::size_t n) {
  position_ += n;
  crc_ = static_cast<std::uint32_t>(crc32_z(crc_, reinterpret_cast<const Bytef*>(bytes), n));
  if (out_of_room_ != 0) return;  // counted only, for the size the message names
  if (n > OUTPUT_SIZE - pending_) {
    flush_output();
    if (out_of_room_ != 0) return;
    errno = 0;
    file_.write(bytes, static_cast<std::streamsize>(n));
    if (!file_) stop_or_fail();
    return;
  }
  std::memcpy(output_.get() + pending_, bytes, n);
  pending_ += n;
}

void ZipWriter::flush_output() {
  if (pending_ == 0 || out_of_room_ != 0) return;
  errno = 0;
  file_.write(output_.get(), static_cast<std::streamsize>(pending_));
  if (!file_) stop_or_fail();
  pending_ = 0;
}

void ZipWriter::stop_or_fail() {
  const int error = errno;
  if (!no_room(error)) fail_io("cannot write the file", error);
  // Out of room: nothing more is written, but the rest is still counted, so that the
  // message can say how much room the whole workbook needs.
  out_of_room_ = error;
  pending_ = 0;
}

void ZipWriter::fail_io(const char* doing, int error) const {
  // The standard streams report no reason, but the system call under them left it in errno.
  if (error == 0) error = errno;
  if (error == 0) fail(doing);
  fail(host::why_not_written(std::error_code(error, std::generic_category()), path_, position_));
}

void ZipWriter::fail(const std::string& why) const {
  throw Failure(FailureKind::WorkbookWriteError, "cannot write '" + target_text_ + "': " + why);
}

}  // namespace quillmere::ooxml
