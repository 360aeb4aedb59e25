// The package layer under both readers (Open Packaging Conventions): a package is a ZIP
// archive of parts, held in memory, whose parts are found by name and inflated within
// bounds, and whose relationship parts name the other parts. The layer words no failure:
// each problem goes to the reader's Complain, which throws the reader's own Failure.
//
// Two readings of the archive give the same parts and the same problems. The layer's own
// (ZipReading::Direct) takes the archives that word processors and spreadsheet applications
// write: it reads the central directory straight from the bytes, converting no entry's date
// (libzip turns each into local time through the C library's time-zone lock: six calls a
// report), and inflates a part whose sizes it knows in one call with libdeflate, its CRC
// checked with libdeflate's. libzip (ZipReading::Libzip) reads everything else exactly as
// before, so every problem and libzip's words for it come from libzip: the own reading only
// ever declines, it never complains of anything libzip would word.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct zip;
struct zip_file;

namespace quillmere::ooxml::detail {
struct ZipEntry;
}

namespace quillmere::ooxml::opc {

/// Which reading a package's directory or one of its parts takes.
enum class ZipReading {
  Direct,  ///< the layer's own: the directory from the bytes, a part inflated in one call
  Libzip,  ///< libzip's: the directory opened by libzip, a part inflated in 8 KB pieces
};

/// The largest part a PartStream of the own reading inflates whole when it opens; a larger
/// one streams through libzip. It bounds the memory of a stream besides the package's bytes:
/// a report's document part is 7 KB at the median of 377 real documents and 1.7 MB at the
/// largest but one (inflated whole); a 10,000-row master's sheets are 3.8 to 10.7 MB (all
/// but the smallest streamed), a 100,000-row master's ten times that.
inline constexpr std::uint64_t WHOLE_PART_BYTES = 4 << 20;

/// What went wrong with a package file, a package or one of its parts.
struct Problem {
  enum class Kind {
    FileNotOpened,               ///< the file cannot be opened for reading
    FileNotRead,                 ///< the file cannot be read through
    FileTooLarge,                ///< the file has `size` bytes, past the package limit
    PackageTooLarge,             ///< the bytes given are `size`, past the package limit
    Empty,                       ///< no bytes at all
    CompoundFile,                ///< an OLE2 compound file: an old binary or encrypted document
    NotZip,                      ///< no ZIP archive
    InconsistentZip,             ///< a ZIP archive whose directory contradicts itself
    DamagedZip,                  ///< a ZIP archive that cannot be opened for another reason
    PartNotRead,                 ///< the entry of part `part` cannot be looked at
    PartTooLarge,                ///< the part declares or inflates to `size` bytes, past the limit
    PartRatioTooHigh,            ///< the part inflates past the compression ratio limit
    PartEncrypted,               ///< the part needs a password
    PartEncryptionNotSupported,  ///< the part is encrypted by a method libzip cannot undo
    PartNotOpened,               ///< the part cannot be opened for another reason
    PartDamaged,                 ///< the part's data does not inflate
  };
  Kind kind;
  std::string_view part = {};     ///< the part's name, for the part's problems
  std::uint64_t size = 0;         ///< the size in bytes that passed a limit
  std::string library_text = {};  ///< libzip's own words, where it gave any
};

/// Throws the reader's Failure for `problem`; it never returns.
using Complain = std::function<void(const Problem& problem)>;

/// Bounds on one untrusted package: a zip bomb or a lying entry header stops at them in
/// bounded time and memory.
struct PackageLimits {
  std::uint64_t package_bytes;      ///< the largest package held in memory
  std::uint64_t part_bytes;         ///< the largest inflated size of one part
  std::uint64_t compression_ratio;  ///< the highest inflated-to-compressed ratio of a part...
  std::uint64_t ratio_floor_bytes;  ///< ...once it passes this many inflated bytes
};

/// The bytes of the package file at `path`, at most `max_bytes` of them. Complains of
/// FileNotOpened, FileNotRead or FileTooLarge. A folder or a FIFO is the caller's to refuse
/// first: the two readers word that differently.
std::string read_package_file(const std::filesystem::path& path, std::uint64_t max_bytes,
                              const Complain& complain);

/// libzip's text for its error `code`, e.g. "Not a zip archive".
std::string zip_error_text(int code);

/// One opened package. The archive reads from the bytes it keeps; nothing touches the disk.
class Package {
 public:
  /// Opens the archive in `bytes` within `limits`. Complains of PackageTooLarge, Empty,
  /// CompoundFile, NotZip, InconsistentZip or DamagedZip, in that order of checks; every
  /// later problem with a part goes to `complain` too. With `reading` Direct the own reading
  /// takes the directory when it is one libzip opens to the same entries (one end record
  /// that ends the archive, no ZIP64, one disk, a directory of exactly the count and size it
  /// declares, every entry stored or deflated under a printable ASCII name, no extra field
  /// that libzip reads itself); libzip opens every other archive, and with `reading` Libzip
  /// every archive.
  Package(std::string bytes, const PackageLimits& limits, Complain complain,
          ZipReading reading = ZipReading::Direct);
  Package(const Package&) = delete;
  Package& operator=(const Package&) = delete;
  ~Package();

  /// The size of the package in bytes.
  std::uint64_t size() const { return bytes_.size(); }
  const PackageLimits& limits() const { return limits_; }
  /// Which reading took the directory.
  ZipReading reading() const { return direct_ ? ZipReading::Direct : ZipReading::Libzip; }

  /// The entry of part `name` (no leading "/"), or nothing. Part names compare without
  /// regard to letter case, and some writers separate folders with backslashes, so
  /// "word/document.xml" also finds "Word/Document.XML" and "word\document.xml".
  std::optional<std::uint64_t> find(std::string_view name) const;

  /// The whole inflated content of part `name`, or nothing when the package has no such
  /// part. Complains as a PartStream does; the own reading inflates a part of any size
  /// within the limits in one call.
  std::optional<std::string> read_part(std::string_view name) const;

 private:
  friend class PartStream;
  [[noreturn]] void complain(Problem problem) const;
  // libzip's handle of the archive, opened when a part of a package that the own reading
  // took first needs libzip; complains of PartNotOpened (for part `name`) should libzip
  // refuse it.
  ::zip* libzip_archive(std::string_view name) const;

  std::string bytes_;  // the archive reads from this buffer
  PackageLimits limits_;
  Complain complain_;
  bool direct_ = false;                   // whether the own reading took the directory
  std::vector<detail::ZipEntry> entries_;  // its entries, when it did
  mutable std::mutex archive_mutex_;      // guards the late opening of archive_
  mutable ::zip* archive_ = nullptr;
  // Whether a part stream reads through archive_: one at a time may, the others open a
  // handle of their own.
  mutable std::atomic<bool> archive_taken_ = false;
};

/// One part inflated piece by piece, its size and ratio counted against the package's
/// limits as the pieces arrive: a part's declared size bounds nothing. Streams of one package
/// may be read on different threads at once.
///
/// In a package of the own reading, a part of at most WHOLE_PART_BYTES is inflated whole as
/// it opens, into a buffer of its declared size, when its local header agrees with its
/// directory entry (a data descriptor, if any, too), it is neither encrypted nor past the
/// limits by its declared size, and it inflates to exactly that size with its CRC; `read`
/// then copies from that buffer. Every other part streams through libzip as it always did
/// (from where it failed, libzip reads it again from its start), so its problems come when
/// and as they always came.
class PartStream {
 public:
  /// Opens part `name` at `entry` (of `package.find(name)`). Complains of PartNotRead,
  /// PartTooLarge (by its declared size), PartEncrypted, PartEncryptionNotSupported or
  /// PartNotOpened.
  PartStream(const Package& package, std::uint64_t entry, std::string name);
  PartStream(const PartStream&) = delete;
  PartStream& operator=(const PartStream&) = delete;
  ~PartStream();

  const std::string& name() const { return name_; }
  /// The size the entry declares (0 when it declares none): a hint, never a bound.
  std::uint64_t declared_size() const { return declared_; }
  std::uint64_t compressed_size() const { return compressed_; }
  /// Which reading the part takes.
  ZipReading reading() const { return whole_ ? ZipReading::Direct : ZipReading::Libzip; }

  /// Inflates up to `size` more bytes into `buffer`: how many, 0 at the end of the part.
  /// Complains of PartDamaged, PartTooLarge or PartRatioTooHigh.
  std::size_t read(char* buffer, std::size_t size);

 private:
  friend class Package;
  struct ArchiveCloser {
    void operator()(::zip* archive) const;
  };

  // Opens the part, inflating it whole through the own reading when it is at most
  // `whole_bytes` (and the own reading takes it).
  PartStream(const Package& package, std::uint64_t entry, std::string name,
             std::uint64_t whole_bytes);
  bool past_ratio(std::uint64_t inflated) const;
  bool inflate_whole(std::uint64_t entry, std::uint64_t whole_bytes);
  void open_with_libzip(std::uint64_t entry);
  ::zip* open_own_archive(const Package& package);
  void open(std::uint64_t entry);

  const Package& package_;
  std::string name_;
  std::optional<std::string> whole_;  // the part inflated whole, in the own reading
  std::size_t taken_ = 0;             // how much of whole_ `read` gave
  bool shares_archive_ = false;       // whether it reads through the package's archive_
  std::unique_ptr<::zip, ArchiveCloser> own_archive_;  // when another stream has the package's
  ::zip* archive_ = nullptr;                           // the one this stream reads through
  ::zip_file* file_ = nullptr;
  std::uint64_t declared_ = 0;
  std::uint64_t compressed_ = 0;
  std::uint64_t inflated_ = 0;
};

/// The part name that a relationship `target` of part `source` names: relative to the
/// folder of `source`, or to the package root when it begins with "/"; "." and ".."
/// resolved. `resolve_part_target("word/document.xml", "styles.xml")` is "word/styles.xml".
std::string resolve_part_target(std::string_view source, std::string_view target);

/// The name of the relationships part of part `source`: "word/_rels/document.xml.rels" of
/// "word/document.xml", and "_rels/.rels" of "" (the package's own relationships).
std::string relationships_part_name(std::string_view source);

/// True when the relationship type `type` is of kind `kind` (e.g. ooxml::WORKSHEET), in the
/// transitional or the strict vocabulary.
bool is_relationship_type(std::string_view type, std::string_view kind);

}  // namespace quillmere::ooxml::opc
