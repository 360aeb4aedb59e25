// Writing a ZIP package front to back, one entry at a time, each deflated apart (the large
// ones on threads of their own) and put in whole.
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

struct z_stream_s;  // zlib's deflate state, kept out of the includers' view

namespace quillmere::ooxml {

/// The deflate level of every entry. Level 2 deflates a 101 MB sheet in 0.37 s to 10.4 MB,
/// level 1 in 0.35 s to 11.0 MB, zlib's default (6) in 1.16 s to 9.2 MB: level 2 keeps all
/// but 6% of level 1's speed for a package 6% smaller, a third of the default's time for
/// one 13% larger.
inline constexpr int DEFLATE_LEVEL = 2;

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
  /// Ends the deflated stream and hands on all of it.
  void finish();

  std::uint32_t crc() const { return crc_; }
  /// The bytes appended, and the deflated bytes handed on.
  std::uint64_t size() const { return size_; }
  std::uint64_t compressed() const { return compressed_; }

 private:
  // Input gathered before a deflate call: large enough that a call's overhead is lost in
  // its work, small enough to stay in the cache.
  static constexpr std::size_t INPUT_SIZE = 128 * 1024;
  static constexpr std::size_t OUTPUT_SIZE = 256 * 1024;

  void append_long(std::string_view bytes);
  void deflate_input(bool last);
  void deflate_bytes(const char* bytes, std::size_t n, bool last);
  void drain_output();

  Drain drain_;
  std::unique_ptr<z_stream_s> stream_;
  std::unique_ptr<char[]> input_;
  std::size_t used_ = 0;
  std::unique_ptr<char[]> output_;
  std::size_t pending_ = 0;  // bytes of output_ not yet handed on
  std::uint32_t crc_ = 0;
  std::uint64_t size_ = 0;
  std::uint64_t compressed_ = 0;
};

/// A part deflated apart from the package, to be put in it whole.
struct DeflatedPart {
  std::string deflated;
  std::uint32_t crc = 0;
  std::uint64_t size = 0;  ///< inflated
};

/// What `write` appends, deflated: `deflate_part([&](PartDeflater& out) { ... })`.
DeflatedPart deflate_part(const std::function<void(PartDeflater&)>& write);
/// `bytes` deflated.
DeflatedPart deflate_part(std::string_view bytes);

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
  /// Writes the central directory and the end records and closes the file, checked.
  void finish();

 private:
  static constexpr std::size_t OUTPUT_SIZE = 256 * 1024;

  struct Entry {
    std::string name;
    std::uint64_t offset = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressed = 0;
    std::uint64_t size = 0;
  };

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
  std::vector<Entry> entries_;
  int out_of_room_ = 0;  // the errno (ENOSPC, EFBIG) that stopped the writing, or 0
};

}  // namespace quillmere::ooxml
