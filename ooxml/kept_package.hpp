// Appending to the kept deflate streams of a package that this system wrote: the record the
// package carries of its parts, the check that the package is still what the record says,
// the appender that writes a longer package from it, and the read-back of what it wrote.
//
// A sheet part is written cut in three segments (PartDeflater::cut): its head, up to and
// with <sheetData>; its rows; its tail, from </sheetData> to the end. An append writes a new
// head and tail (a new dimension and filter range), copies the old rows as deflated bytes
// and puts the new rows after them: the part then inflates to what a rewrite of the whole
// sheet would write, its CRC combined from the segments' (zlib's crc32_combine), without
// inflating a byte of the old rows. Every other part is copied as its deflated bytes, or
// replaced whole (docProps' time, app.xml).
//
// Where the record lives: the ZIP archive comment. Spreadsheet applications neither show
// nor keep it (a save by Excel or LibreOffice writes a new archive without it, so a package
// another program saved has no record at all), it adds no part, so every part's XML stays
// byte for byte what it was, and readers of the package never see it. The custom document
// properties would add a part, its content type and a relationship to every workbook,
// show in the application's property dialog for users to edit, and be kept by an
// application's save, there to be trusted after the parts changed.
//
// What the record holds, in under 512 bytes (LibreOffice 7.4 finds no end record behind a
// longer comment, and opens no such package): the number of entries, where the central
// directory lies, its CRC and that of every byte before it, and, for each part cut in
// three, its segments' sizes and CRCs and the CRC of its deflated rows. The central
// directory's CRC stands for every entry's name, order, offset, CRC and sizes; the rows'
// deflated CRC for the bytes an append reuses; the CRC of the bytes before the directory
// for the rest, checked as the append copies them. Anything else (no comment, a comment of
// another file, an entry added, removed or re-deflated, a file cut short) refuses the
// append with a reason, and the caller rewrites the package. Some seven cut sheets fit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ooxml/zip_writer.hpp"

namespace quillmere::ooxml {

/// The record a package written by ZipWriter keeps of itself.
struct KeptRecord {
  /// A part cut in three: its index among the entries, its head, rows and tail (of the
  /// tail only the CRC is kept: its sizes are what the head and rows leave of the part's).
  struct Cut {
    std::uint64_t index = 0;
    std::vector<DeflatedSegment> segments;
  };
  std::uint64_t entries = 0;
  std::uint64_t directory_offset = 0;
  std::uint64_t directory_size = 0;
  std::uint32_t directory_crc = 0;
  std::uint32_t body_crc = 0;  ///< of every byte before the central directory
  std::vector<Cut> cuts;
};

/// The longest record: LibreOffice 7.4 reads no package whose comment is longer.
inline constexpr std::size_t MAX_KEPT_RECORD = 512;

/// `record` as the archive comment holds it (hexadecimal numbers, a line for the package
/// and one per cut part); empty when it passes MAX_KEPT_RECORD.
std::string kept_record(const KeptRecord& record);

/// The record a comment holds, or false when it is no record that kept_record writes, to
/// the byte.
bool read_kept_record(std::string_view comment, KeptRecord& record);

/// Why a package may not be appended to.
enum class Refusal {
  None,          ///< it may
  Unreadable,    ///< no end record, a central directory out of place: cut short, or no ZIP
  NoRecord,      ///< no record in its comment: written or saved by another program
  BadRecord,     ///< a comment that starts as a record but does not read as one
  PartsDiffer,   ///< a part added or removed since the record was written, or not there
  PartChanged,   ///< the central directory, a local header or kept rows unlike the record
  NotSegmented,  ///< a part to append to was not written in head, rows and tail
};

/// A package as appendable() found it: its parts, in order, as the central directory names
/// them with the record's segments, where each part's deflated bytes start in the file,
/// and what the record says of the bytes before the central directory.
struct KeptPackage {
  std::vector<KeptPart> parts;
  std::vector<std::uint64_t> data_offsets;
  std::uint64_t file_size = 0;
  std::uint64_t directory_offset = 0;
  std::uint32_t body_crc = 0;

  /// The index of part `name`, or parts.size().
  std::size_t find(std::string_view name) const;
};

/// What appendable() says: `refusal` None and the package, or the refusal and `why`, a
/// sentence for a debug note ("the package holds 8 entries, its record 7 (a part added or
/// removed since)").
struct Appendability {
  Refusal refusal = Refusal::None;
  std::string why;
  KeptPackage package;

  explicit operator bool() const { return refusal == Refusal::None; }
};

/// Random access to a package's bytes: a file, or memory.
class PackageBytes {
 public:
  virtual ~PackageBytes() = default;
  virtual std::uint64_t size() const = 0;
  /// The `n` bytes at `offset` (within size()), into `out`; false when they cannot be read.
  virtual bool read(std::uint64_t offset, std::size_t n, char* out) const = 0;
};

/// Whether the package in `bytes` may be appended to, each part named in `appended` at its
/// rows. Reads the end records, the comment, the central directory, every local header and
/// the deflated rows of the `appended` parts (their CRC), never the rest, and inflates
/// nothing: 53 MB of a 170 MB master of 500,000 rows, for its Boilers sheet.
Appendability appendable(const PackageBytes& bytes, const std::vector<std::string>& appended);
/// The same of `file`; a file that cannot be opened or read is Unreadable.
Appendability appendable(const std::filesystem::path& file,
                         const std::vector<std::string>& appended);

/// Part `name` of `package` (appendable() of `file`), inflated and checked against the size
/// and CRC its directory entry gives (which the record's directory CRC covers): an
/// application's own data that it trusts only in a package it wrote itself. Nothing, and
/// `why` says so, when the package has no such part, when it inflates past `max_size`, or
/// when its bytes do not inflate to that size and CRC (the file changed since the check).
std::optional<std::string> read_kept_part(const std::filesystem::path& file,
                                          const KeptPackage& package, std::string_view name,
                                          std::uint64_t max_size, std::string& why);

/// A cut part given its new head, the rows to put after its kept ones, and its new tail.
struct AppendedPart {
  std::string name;
  std::string head;
  std::string rows;
  std::string tail;
};

/// A part put in whole in place of the old one.
struct ReplacedPart {
  std::string name;
  DeflatedPart part;
};

/// What an append changes; every part it does not name is copied as it is.
struct AppendPlan {
  std::vector<AppendedPart> appended;
  std::vector<ReplacedPart> replaced;
};

/// Writes to `out` (replaced if present; a temporary that the caller renames) the package
/// `master`, as `kept` (appendable() of it) describes it, with `plan`'s changes: each part
/// in its old place, ZIP64 as `zip64` and `wide_from` say (ZipWriter's), the record
/// rewritten. `after_part(done, total)` is called after each part and may throw to stop:
/// `master` is only ever read. A copied byte unlike its record (the master changed since
/// the check: the CRC of the bytes before its central directory, read through as they are
/// copied or passed, differs from the record's) fails with WorkbookWriteError "cannot write
/// '{target_text}': '{master}' changed while it was appended to"; a plan naming a part not in
/// `kept`, or appending to an uncut one, is a logic error. Write failures are ZipWriter's.
void append_package(
    const std::filesystem::path& master, const KeptPackage& kept, const AppendPlan& plan,
    const std::filesystem::path& out, const std::string& target_text, bool zip64,
    std::uint64_t wide_from = 0xFFFF'FFFF,
    const std::function<void(std::size_t done, std::size_t total)>& after_part = {});

/// Reads back the package append_package wrote to `out` from `plan`, before it may replace
/// anything: every local header agrees with the central directory (libzip's own check),
/// the record matches them (appendable() of `out` at the appended parts, which also
/// checks the CRC of each one's deflated rows, old and new), every byte before the central
/// directory has the CRC the writer counted, each appended part's new head, rows and tail
/// inflate to the bytes given, and each replaced part inflates with its CRC. The old rows are not
/// inflated: their deflated bytes are those that were checked when the package was
/// written. With `whole_parts`, each appended part is also inflated whole against its
/// combined CRC: for the 504 MB Boilers sheet of a 500,000-row master that adds 0.52 s to
/// an append of 0.18 s, check and read-back included (0.09 s to 0.048 s at 100,000 rows;
/// bench/kept_append.cpp), so an export leaves it off: the combined CRC is checked against
/// the segments' instead, and the old rows against the CRC of their deflated bytes. Fails with
/// WorkbookWriteError "cannot write '{target_text}': the written workbook is incomplete ({what});
/// is the disk or the temporary folder full?".
void check_appended(const std::filesystem::path& out, const AppendPlan& plan,
                    const std::string& target_text, bool whole_parts);

}  // namespace quillmere::ooxml
