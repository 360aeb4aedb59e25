// Replacing a file whole: write beside it, then rename over it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace quillmere::host {

/// Calls `write` with a fresh temporary path in `target`'s folder (a dot-file; on Windows an
/// empty file made in the hidden folder ".quillmere-temporary" there, removed with the last
/// temporary), gives it the permissions of the file it replaces, makes what it wrote
/// durable, and renames it over `target`. A `target` that is a symbolic link is replaced at
/// the file it leads to, the link kept. If `write` throws, or the file cannot be made
/// durable or renamed, the temporary file is removed, `target` is left exactly as it was,
/// and the failure propagates (a rename failure as an OSError naming `target`).
void replace_file(const std::filesystem::path& target,
                  const std::function<void(const std::filesystem::path& temp)>& write);

/// Why replace_file could not write `target` now, or nothing when it could: the temporary it
/// would make beside the file `target` stands for is made and removed at once. Permission
/// bits cannot tell it, as the administrator (root) writes past them while a read-only disk,
/// share or bind mount, a system folder (/proc) or a file where the folder should be refuses
/// everyone. The reason as the system words it ("Read-only file system").
std::optional<std::string> why_not_writable(const std::filesystem::path& target);

/// Removes the temporaries that replace_file made for `target` and that a run killed before
/// it could clean up left there (a file a dot, the target's name, a dot, 16 hexadecimal
/// digits, ".tmp": ".master.xlsx.0123456789abcdef.tmp"; on Windows in the hidden folder
/// beside it), and gives them; anything else, a look-alike name included, stays. Only a
/// caller that holds the target's lock may call it, or another writer's temporary goes.
std::vector<std::filesystem::path> remove_leftover_temporaries(const std::filesystem::path& target);

/// A temporary file of the caller's own beside `target` (a link followed, as replace_file
/// does), named and placed as replace_file's temporaries, so that remove_leftover_temporaries
/// finds it after a killed run: bytes that go into the replacement later (a sheet of 100 MB
/// deflated on a thread of its own while an earlier one is written) wait there rather than
/// in memory. Made empty at once; removed (on Windows with the hidden folder when it is the
/// last there) when the object goes, so the caller closes it first. Fails with OSError.
class TemporaryFile {
 public:
  explicit TemporaryFile(const std::filesystem::path& target);
  ~TemporaryFile();
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

/// Copies the file `from` over `to`, which may exist (as replace_file's temporary does);
/// `ec` says why it failed, with the system's own error (a full disk as "no space left on
/// device", where libstdc++'s copy_file says "Input/output error"). libstdc++'s copy_file
/// also refuses an existing `to` on Windows, where it takes any two files for the same one
/// (their inode numbers are all 0).
void copy_over(const std::filesystem::path& from, const std::filesystem::path& to,
               std::error_code& ec);

/// Why writing `file` failed with `ec`, as a person reads it; the one wording of a full
/// disk and of a file-size limit, for every file the system writes. A full disk gives "the
/// disk is full: it needs 3.4 MB free and 1.2 MB are free there; free at least 2.2 MB (or
/// choose another disk), then try again", counting the `needed` bytes of the whole file
/// against the free space and what `file` (a temporary, about to be removed) holds already;
/// a process file-size limit (`ulimit -f`) gives "the file-size limit of this session is
/// 1.0 MB (ulimit -f), and it needs 3.4 MB; ...". Any other error gives the system's words.
std::string why_not_written(const std::error_code& ec, const std::filesystem::path& file,
                            std::uintmax_t needed);

/// An entry of a folder: its name, and whether it is a folder (a link to one counts).
struct FolderEntry {
  std::filesystem::path name;
  bool is_folder = false;
};

/// The entries of `folder` ("." and ".." left out), in the order the host lists them;
/// `ec` says why a folder could not be listed. On Windows a folder whose path passes the
/// 260 characters of MAX_PATH (a report folder deep in a shared drive) is listed by its
/// extended-length form "\\?\C:\...", which the C runtime's listing under
/// std::filesystem::directory_iterator cannot reach.
std::vector<FolderEntry> list_folder(const std::filesystem::path& folder, std::error_code& ec);

/// The first of `files` that is the very file `path` names: the same file under another
/// spelling ("out/../a.docx"), through a symbolic link or as a hard link. Nothing when none
/// is, and when nothing exists at `path`. Used so that no command writes over its own input.
std::optional<std::filesystem::path> find_same_file(
    const std::filesystem::path& path, const std::vector<std::filesystem::path>& files);

/// The lock files that spreadsheet applications keep beside a file they have open: Excel's
/// owner file "~$NAME" (which, for names longer than two characters, loses their first two
/// as well) and LibreOffice's ".~lock.NAME#". Whether they stand there is for the caller.
std::vector<std::filesystem::path> application_lock_files(const std::filesystem::path& file);
/// The first of application_lock_files(file) that stands there (a dangling link counts:
/// LibreOffice's lock may be one), or nothing.
std::optional<std::filesystem::path> standing_lock_file(const std::filesystem::path& file);
/// Whether `status` grants nobody write access: the read-only attribute on Windows, no w bit
/// on Linux.
bool is_read_only(const std::filesystem::file_status& status);

/// What an entry of a folder is, for a message: "a folder", "a FIFO (named pipe)",
/// "a device", "a socket", "a file", or "nothing" where nothing exists.
std::string_view entry_kind(const std::filesystem::file_status& status);

/// Which file a path names and which version of it stands there: its volume and number
/// (device and inode; on Windows the volume serial and file index), its size and its last
/// write, and how many names (hard links) it has. A program that saves by writing a new file
/// and renaming it over (Excel, LibreOffice, this system) changes the number; one that
/// writes in place changes the size or the last write (to the nanosecond on ext4, to 100 ns
/// on NTFS; FAT's two seconds can hide a save of the same size).
struct FileVersion {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  std::uint64_t size = 0;
  std::int64_t written = 0;  ///< the last write, in the host's own ticks
  std::uint64_t names = 1;   ///< hard links, this one included
  /// Whether `other` is the same file, of the same size and last write (names aside).
  bool same_as(const FileVersion& other) const {
    return volume == other.volume && index == other.index && size == other.size &&
           written == other.written;
  }
};

/// The version of the file at `path` (a symbolic link followed), or nothing where no file
/// can be looked at there.
std::optional<FileVersion> file_version(const std::filesystem::path& path);

/// A batch's files, among which find_same_file is asked for several paths (a discovery's
/// CSV, its errors CSV and its record of rows): each file is looked at once, on every core,
/// the first time a path where something exists is sought, and not at all when nothing
/// exists at any of them, rather than twice a file for each path (20,000 reports on a
/// network share take seconds to look at one by one). Keeps a reference to `files`.
class SameFiles {
 public:
  explicit SameFiles(const std::vector<std::filesystem::path>& files) : files_(files) {}
  /// find_same_file(path, files).
  std::optional<std::filesystem::path> find(const std::filesystem::path& path);

 private:
  const std::vector<std::filesystem::path>& files_;
  std::vector<std::optional<FileVersion>> versions_;  // by file, once looked at
  bool looked_ = false;
};

/// A file opened for reading at any offset, from several threads at once, that every other
/// program may still write, rename over or delete meanwhile (a spreadsheet application
/// saving over a master). On Linux one descriptor read with pread: a file renamed over it
/// leaves it reading the file it opened, whose bytes only a write in place changes. Windows
/// renames nothing over a file held open (not even one shared for deletion), so there the
/// file is opened for each read, at an offset of its own, and closed again; a read of
/// another file than the one opened (another volume or file index, size or last write)
/// fails.
class ReadOnlyFile {
 public:
  /// The file at `path` opened (a symbolic link followed), or nothing when it cannot be.
  static std::optional<ReadOnlyFile> open(const std::filesystem::path& path);

  ReadOnlyFile(ReadOnlyFile&& other) noexcept;
  ReadOnlyFile& operator=(ReadOnlyFile&&) = delete;
  ~ReadOnlyFile();

  /// The version of the file read now (its size, last write and number; on Windows of the
  /// file at the path), or nothing when the system cannot tell it.
  std::optional<FileVersion> version() const;
  /// Reads exactly `n` bytes at `offset` into `out`: false when the file ends before them,
  /// the system fails the read, or (on Windows) the file is no longer the one opened.
  bool read_at(std::uint64_t offset, std::size_t n, char* out) const;

 private:
#if defined(_WIN32)
  ReadOnlyFile(std::filesystem::path path, FileVersion opened)
      : path_(std::move(path)), opened_(opened) {}
  std::filesystem::path path_;
  FileVersion opened_;
#else
  explicit ReadOnlyFile(int descriptor) : descriptor_(descriptor) {}
  int descriptor_;
#endif
};

/// An exclusive lock on a lock file, held while the object lives and released by the
/// system if the process dies. Other processes, and other FileLocks in this one, are kept
/// out; nothing else (plain reads and writes) is.
class FileLock {
 public:
  /// Takes the lock on `lock_path` (creating the file, writable for everyone the umask lets
  /// in), or nothing when another holder has it. A lock file that only another user may write
  /// is locked all the same. Fails with OSError when the lock file cannot be created.
  static std::optional<FileLock> try_acquire(const std::filesystem::path& lock_path);

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&&) = delete;
  ~FileLock();

 private:
  explicit FileLock(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_;  // a file descriptor, or a Windows HANDLE
};

}  // namespace quillmere::host
