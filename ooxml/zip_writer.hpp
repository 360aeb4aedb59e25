// Writing a ZIP package front to back, one entry at a time, each deflated apart (the large
// ones on threads of their own, into temporary files beside the package) and put in whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/files.hpp"

struct z_stream_s;  // zlib's deflate state, kept out of the includers' view

namespace quillmere::ooxml {

/// The deflate level of every entry. Level 2 deflates a 101 MB sheet in 0.37 s to 10.4 MB,
/// level 1 in 0.35 s to 11.0 MB, zlib's default (6) in 1.16 s to 9.2 MB: level 2 keeps all
/// but 6% of level 1's speed for a package 6% smaller, a third of the default's time for
/// one 13% larger.
inline constexpr int DEFLATE_LEVEL = 2;

/// The CRC-32 of bytes whose first stretch has the CRC `first` and the next, `second_size`
/// bytes long, `second` (zlib's crc32_combine, for sizes past 2 GiB too).
std::uint32_t combined_crc(std::uint32_t first, std::uint32_t second, std::uint64_t second_size);

/// A stretch of a part's deflated stream that stands alone: it starts on a byte boundary,
/// refers back to nothing before it, and ends with a full flush (byte-aligned, no final
/// block) unless it is the part's last. Such stretches put end to end in any order make one
/// deflated stream that inflates to their bytes in that order, so a part's middle can be
/// copied as deflated bytes while its ends are made anew.
struct DeflatedSegment {
  std::uint64_t deflated = 0;      ///< its deflated bytes
  std::uint64_t inflated = 0;      ///< the bytes they inflate to
  std::uint32_t crc = 0;           ///< the CRC-32 of the inflated bytes
  std::uint32_t deflated_crc = 0;  ///< the CRC-32 of the deflated bytes, to check a copy
};

/// One part deflated as its bytes arrive, its CRC and sizes counted. The deflated bytes go
/// to `drain` a buffer at a time (256 KiB), so that a part streams into a file or gathers in
/// memory alike; parts deflated on several threads at once each have their own.
///
///     std::string deflated;
///     PartDeflater part([&](std::string_view bytes) { deflated.append(bytes); });
///     part.append(xml);
///     part.finish();  // part.crc(), part.size(), part.compressed() are now the part's
class PartDeflater {
 public:
  using Drain = std::function<void(std::string_view deflated)>;

  explicit PartDeflater(Drain drain);
  ~PartDeflater();
  PartDeflater(const PartDeflater&) = delete;
  PartDeflater& operator=(const PartDeflater&) = delete;

  /// Adds `bytes` to the part.
  void append(std::string_view bytes) {
    if (bytes.size() > INPUT_SIZE - used_) {
      append_long(bytes);
      return;
    }
    std::memcpy(input_.get() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
  }
  /// Adds the decimal digits of `n`.
  void append_decimal(std::uint64_t n);
  /// Ends the segment so far with a full flush and hands on its deflated bytes: the bytes
  /// after it start a segment that refers to nothing before it. Two cuts cost about 10
  /// bytes and nothing measurable in time; a part cut every few rows would deflate worse.
  void cut();
  /// Ends the deflated stream (its last segment) and hands on all of it.
  void finish();

  /// The part's CRC-32 so far (every segment's, combined).
  std::uint32_t crc() const;
  /// The segments ended so far, in order: after finish(), one for an uncut part.
  const std::vector<DeflatedSegment>& segments() const { return segments_; }
  /// The bytes appended, and the deflated bytes handed on.
  std::uint64_t size() const { return size_; }
  std::uint64_t compressed() const { return compressed_; }

 private:
  // Input gathered before a deflate call: large enough that a call's overhead is lost in
  // its work, small enough to stay in the cache.
  static constexpr std::size_t INPUT_SIZE = 128 * 1024;
  static constexpr std::size_t OUTPUT_SIZE = 256 * 1024;

  void append_long(std::string_view bytes);
  void deflate_input(int flush);
  void deflate_bytes(const char* bytes, std::size_t n, int flush);
  void end_segment();
  void drain_output();

  Drain drain_;
  std::unique_ptr<z_stream_s> stream_;
  std::unique_ptr<char[]> input_;
  std::size_t used_ = 0;
  std::unique_ptr<char[]> output_;
  std::size_t pending_ = 0;  // bytes of output_ not yet handed on
  std::uint64_t size_ = 0;
  std::uint64_t compressed_ = 0;
  // The segment under way: its CRCs and where it started; the ones ended, and their CRC.
  DeflatedSegment segment_;
  std::uint64_t segment_from_ = 0;
  std::uint64_t segment_compressed_from_ = 0;
  std::uint32_t ended_crc_ = 0;
  std::vector<DeflatedSegment> segments_;
};

/// A part deflated apart from the package, to be put in it whole.
struct DeflatedPart {
  std::string deflated;
  std::uint32_t crc = 0;
  std::uint64_t size = 0;  ///< inflated
  /// Its segments when it was cut (PartDeflater::cut), else empty.
  std::vector<DeflatedSegment> segments;
};

/// What `write` appends, deflated: `deflate_part([&](PartDeflater& out) { ... })`.
DeflatedPart deflate_part(const std::function<void(PartDeflater&)>& write);
/// `bytes` deflated.
DeflatedPart deflate_part(std::string_view bytes);
/// `bytes` deflated as one segment: ended by a full flush unless `last`, in which case it
/// holds the final block. Its `segments` hold that one segment.
DeflatedPart deflate_segment(std::string_view bytes, bool last);

/// An entry of a package as its central directory names it: where its local header
/// starts, its CRC and sizes; and its head, rows and tail segments when it was written cut
/// in three (empty otherwise).
struct KeptPart {
  std::string name;
  std::uint64_t offset = 0;
  std::uint32_t crc = 0;
  std::uint64_t compressed = 0;
  std::uint64_t size = 0;
  std::vector<DeflatedSegment> segments;
};

/// A part deflated into a temporary file beside `target` (the file the package replaces)
/// as its bytes come, for ZipWriter::add_spooled to copy into the package once the parts
/// before it are there: a master's sheets deflate at once on threads of their own, and one
/// of 1,048,000 rows is over 100 MB deflated, which memory then does not hold; what it holds
/// is the deflater's buffers (about 1 MB). The file is removed when the object goes, and is
/// one that host::remove_leftover_temporaries finds after a killed run.
///
///     SpooledPart sheet(target, "out/master.xlsx");
///     write_rows(sheet.out());
///     sheet.finish();
///     zip.add_spooled("xl/worksheets/sheet1.xml", sheet);
///
/// A full disk or the file-size limit stops the file's writing but not the deflate, so
/// that the ZipWriter fails at finish() with the room the whole package needs; any other
/// failed write throws WorkbookWriteError "cannot write '{target_text}': {the reason}".
class SpooledPart {
 public:
  SpooledPart(const std::filesystem::path& target, std::string target_text);
  SpooledPart(const SpooledPart&) = delete;
  SpooledPart& operator=(const SpooledPart&) = delete;

  /// Where the part's bytes go.
  PartDeflater& out() { return deflater_; }
  /// Ends the part and closes its file, checked.
  void finish();

  /// The part's CRC, sizes and (when it was cut) segments; its name and offset are empty.
  const KeptPart& shape() const { return shape_; }
  /// The errno (ENOSPC, EFBIG) that stopped the file's writing, or 0.
  int out_of_room() const { return out_of_room_; }
  /// Hands the deflated bytes on, in pieces; fails as finish() does when they cannot be read.
  void read(const std::function<void(std::string_view deflated)>& sink) const;

 private:
  void write(std::string_view deflated);
  // Out of room (errno), the writing stops; any other failure throws.
  void stop_or_fail();
  [[noreturn]] void fail_io(const char* doing, int error) const;

  host::TemporaryFile file_;
  std::string target_text_;
  std::ofstream stream_;
  int out_of_room_ = 0;
  std::uint64_t written_ = 0;
  KeptPart shape_;
  PartDeflater deflater_;
};

/// Hands on the next piece of an entry's deflated bytes.
using DeflatedSink = std::function<void(std::string_view deflated)>;

/// A ZIP archive written to `file` (replaced if present), its entries deflated already, so
/// that each local header carries the entry's CRC and sizes as the central directory does
/// (no data descriptors), which every reader finds. With `zip64` every entry has ZIP64 sizes
/// in its local header, and a size or offset from `wide_from` (4 GiB less one byte; tests
/// pass less) is written as ZIP64 fields, with the ZIP64 end records once the central
/// directory needs them; the package may then pass 4 GiB. Without `zip64`, such a size
/// fails rather than wraps.
///
///     ZipWriter zip(temp, "out/master.xlsx", false);
///     zip.add_deflated("[Content_Types].xml", deflate_part(xml));
///     zip.finish();
///
/// When a part was added cut in three segments, finish() leaves the record of the package
/// and its cut parts (kept_package.hpp) in the archive comment, for a later append.
///
/// Every write, flush and close is checked: a failure throws WorkbookWriteError "cannot
/// write '{target_text}': {the reason}", and the file is then incomplete; a full disk or the
/// file-size limit fail at finish(), with the room the whole package needs
/// (why_not_written in host/files.hpp).
class ZipWriter {
 public:
  ZipWriter(const std::filesystem::path& file, std::string target_text, bool zip64,
            std::uint64_t wide_from = 0xFFFF'FFFF);
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  /// Adds the entry `name` (ASCII) holding `part`.
  void add_deflated(std::string_view name, const DeflatedPart& part);
  /// Adds the entry `shape.name` of `shape`'s CRC, sizes and segments (its offset is the
  /// writer's to find), whose `shape.compressed` deflated bytes `write`
  /// hands to the sink it is given, in pieces: a copy from another package, never held
  /// whole. Handing on another count of bytes is a logic error.
  void add_streamed(const KeptPart& shape, const std::function<void(const DeflatedSink&)>& write);
  /// Adds the entry `name` (ASCII) holding `part` (finished), copied from its file in
  /// pieces; a part whose file ran out of room is counted as if written (see finish()).
  void add_spooled(std::string_view name, const SpooledPart& part);
  /// Writes the central directory and the end records and closes the file, checked.
  void finish();

 private:
  static constexpr std::size_t OUTPUT_SIZE = 256 * 1024;

  // Writes the local header of `entry`, checked against the limits of the form.
  void write_local_header(const KeptPart& entry);
  void write_out(const char* bytes, std::size_t n);
  void flush_output();
  void write_central_directory();
  // `value` for a 32-bit field: itself below `wide_from_`, else 0xFFFFFFFF.
  std::uint32_t narrow(std::uint64_t value) const;
  // After a failed write: stops writing when the disk is full or the file-size limit is
  // reached (finish() then fails, naming the size of the whole package), fails otherwise.
  void stop_or_fail();
  // Fails with the reason of `error` (errno when 0), or `doing` when there is none.
  [[noreturn]] void fail_io(const char* doing, int error = 0) const;
  [[noreturn]] void fail(const std::string& why) const;

  std::filesystem::path path_;
  std::ofstream file_;
  std::string target_text_;
  bool zip64_;
  std::uint64_t wide_from_;
  std::unique_ptr<char[]> output_;
  std::size_t pending_ = 0;     // bytes of output_ not yet handed to the file
  std::uint64_t position_ = 0;  // the file's length so far, pending bytes included
  std::vector<KeptPart> entries_;
  std::uint32_t crc_ = 0;  // of the bytes written: before the central directory, then of it
  int out_of_room_ = 0;    // the errno (ENOSPC, EFBIG) that stopped the writing, or 0
};

}  // namespace quillmere::ooxml
