#include "host/files.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <system_error>

#include "host/in_order.hpp"
#include "host/platform.hpp"
#include "text/failure.hpp"
#include "text/text.hpp"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace quillmere::host {

namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail_os(const std::string& what, const fs::path& path, const std::string& why) {
  throw Failure(FailureKind::OSError, what + " '" + text::path_to_utf8(path) + "': " + why);
}

// How a temporary's name ends: its random suffix in hexadecimal digits, then ".tmp".
constexpr std::size_t TEMPORARY_DIGITS = 16;
constexpr std::string_view TEMPORARY_END = ".tmp";

// A temporary's name that no other writer in the folder will pick: the target's name, a
// dot-prefix so that folder listings and our own patterns pass over it, a random suffix.
std::string temporary_name(const fs::path& target) {
  static std::atomic<unsigned> counter{0};
  std::random_device device;
  std::mt19937_64 rng(
      device() ^ (static_cast<std::uint64_t>(counter++) << 32) ^
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  char suffix[TEMPORARY_DIGITS + 1];
  std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(rng()));
  std::string name = ".";
  name += text::path_to_utf8(target.filename());
  name += '.';
  name += suffix;
  name += TEMPORARY_END;
  return name;
}

// Whether `name` is one that temporary_name gives for `target`, random suffix and all.
bool is_temporary_name(std::string_view name, const fs::path& target) {
  std::string head = ".";
  head += text::path_to_utf8(target.filename());
  head += '.';
  if (name.size() != head.size() + TEMPORARY_DIGITS + TEMPORARY_END.size()) return false;
  if (!text::starts_with(name, head) || !name.ends_with(TEMPORARY_END)) return false;
  const std::string_view digits = name.substr(head.size(), TEMPORARY_DIGITS);
  return std::all_of(digits.begin(), digits.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

#if defined(_WIN32)
// Windows hides what has the hidden attribute, not what begins with a dot; and a writer
// that creates its file by name cannot create over a hidden file (ERROR_ACCESS_DENIED). So
// the temporaries of a folder's files live in a hidden folder there, made for them and
// removed when the last one is gone (see release_temporary).
const wchar_t* const TEMPORARIES_FOLDER = L".quillmere-temporary";

// Whether a failure to make the hidden folder or a file in it can be another writer's
// release_temporary taking the folder away at that moment: the path is gone (Wine says
// "file not found" when the folder goes between its lookup and the file's creation), or
// the folder is still being deleted (Windows refuses access to a folder pending deletion).
bool folder_taken_away(DWORD error) {
  return error == ERROR_PATH_NOT_FOUND || error == ERROR_FILE_NOT_FOUND ||
         error == ERROR_ACCESS_DENIED;
}

// Makes `hidden`, the folder of a folder's temporaries, where it is not there yet, and
// hides it; returns the error that stopped it, or ERROR_SUCCESS.
DWORD make_hidden_temporaries_folder(const fs::path& hidden) {
  if (!CreateDirectoryW(hidden.c_str(), nullptr)) {
    const DWORD error = GetLastError();
    if (error != ERROR_ALREADY_EXISTS) return error;
  }
  const DWORD attributes = GetFileAttributesW(hidden.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_HIDDEN)) {
    SetFileAttributesW(hidden.c_str(), attributes | FILE_ATTRIBUTE_HIDDEN);
  }
  return ERROR_SUCCESS;
}

// The folder where the temporaries of `target` are made.
fs::path temporaries_folder(const fs::path& target) {
  return target.parent_path() / TEMPORARIES_FOLDER;
}

// Creates the temporary, empty, in the hidden folder. Once it exists the folder is not
// empty, so that another writer's release_temporary cannot remove the folder under it; a
// folder removed between its making and the file's is made again: forty discoveries run
// at once into one folder met that in about one run of a hundred.
fs::path temporary_beside(const fs::path& target) {
  const fs::path hidden = temporaries_folder(target);
  DWORD error = ERROR_SUCCESS;
  for (int attempt = 0; attempt < 100; ++attempt) {
    error = make_hidden_temporaries_folder(hidden);
    if (error != ERROR_SUCCESS) {
      if (folder_taken_away(error)) continue;
      fail_os("cannot create the folder for temporary files", hidden,
              std::system_category().message(static_cast<int>(error)));
    }
    const fs::path candidate = hidden / text::path_from_utf8(temporary_name(target));
    HANDLE h = CreateFileW(candidate.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      CloseHandle(h);
      return candidate;
    }
    error = GetLastError();
    if (error != ERROR_FILE_EXISTS && !folder_taken_away(error)) break;
  }
  fail_os("cannot create a temporary file beside", target,
          std::system_category().message(static_cast<int>(error)));
}

// Removes the temporaries' folder once it holds nothing (not when another writer's file
// is still in it).
void release_temporary(const fs::path& temp) {
  std::error_code ignored;
  fs::remove(temp.parent_path(), ignored);
}
#else
fs::path temporaries_folder(const fs::path& target) {
  return target.parent_path();
}

fs::path temporary_beside(const fs::path& target) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate = target.parent_path() / text::path_from_utf8(temporary_name(target));
    std::error_code ec;
    if (!fs::exists(candidate, ec)) return candidate;
  }
  fail_os("cannot choose a temporary name beside", target, "too many attempts");
}

// The temporary was beside the target: nothing more to remove.
void release_temporary(const fs::path&) {}
#endif

// Flushes the file's data to the disk, so that a rename never exposes an incomplete file
// after a crash of the machine.
void make_durable(const fs::path& path) {
#if defined(_WIN32)
  const int fd = _wopen(path.c_str(), _O_RDWR | _O_BINARY);
  if (fd < 0) fail_os("cannot reopen", path, std::strerror(errno));
  const int rc = _commit(fd);
  _close(fd);
#else
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) fail_os("cannot reopen", path, std::strerror(errno));
  const int rc = ::fsync(fd);
  ::close(fd);
#endif
  if (rc != 0) fail_os("cannot flush", path, std::strerror(errno));
}

// Makes a rename in `folder` survive a crash of the machine. Windows commits renames with
// the file's own metadata.
void make_rename_durable(const fs::path& folder) {
#if !defined(_WIN32)
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return;  // the file is in place; only its durability is not confirmed
  ::fsync(fd);
  ::close(fd);
#else
  (void)folder;
#endif
}

// The file that a write to `path` should replace: the final target of a symbolic link (so
// that a master kept elsewhere and linked into a folder stays the one that grows), the path
// itself otherwise and for a link that leads nowhere.
fs::path file_behind(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_symlink(path, ec)) return path;
  fs::path target = fs::canonical(path, ec);
  return ec ? path : target;
}

// Whether a failed replace means that another program holds the target open: Windows will
// not replace a file that is open (Excel keeps the workbook it shows open), where other
// hosts would.
bool held_open_by_another_program(const std::error_code& ec) {
#if defined(_WIN32)
  if (ec.category() == std::system_category()) {
    const int code = ec.value();
    if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION ||
        code == ERROR_ACCESS_DENIED) {
      return true;
    }
  }
  return ec == std::errc::permission_denied || ec == std::errc::device_or_resource_busy;
#else
  (void)ec;
  return false;
#endif
}

// Gives `temp` the permissions of the file it is about to replace, so that a replaced file
// stays as readable and writable, for the same people, as it was.
void keep_permissions(const fs::path& target, const fs::path& temp) {
  std::error_code ec;
  const fs::file_status earlier = fs::status(target, ec);
  if (ec || !fs::is_regular_file(earlier)) return;
  fs::permissions(temp, earlier.permissions(), fs::perm_options::replace, ec);
  if (ec) fail_os("cannot give the permissions of", target, ec.message());
}

// A size as a person reads it: "512 bytes", "12.3 KB", "3.4 MB", "1.2 GB" (powers of 1000,
// as file managers and disk properties show them).
std::string size_text(std::uintmax_t bytes) {
  if (bytes < 1000) return std::to_string(bytes) + " bytes";
  const char* const units[] = {"KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1000;
  std::size_t unit = 0;
  while (value >= 999.95 && unit + 1 < std::size(units)) value /= 1000, ++unit;
  char shown[32];
  std::snprintf(shown, sizeof shown, "%.1f %s", value, units[unit]);
  return shown;
}

// Whether `ec` says that the disk (or the user's quota on it) is full.
bool disk_full(const std::error_code& ec) {
#if defined(_WIN32)
  if (ec.category() == std::system_category() &&
      (ec.value() == ERROR_DISK_FULL || ec.value() == ERROR_HANDLE_DISK_FULL)) {
    return true;
  }
#else
  if (ec.value() == EDQUOT) return true;
#endif
  return ec == std::errc::no_space_on_device;
}

// Whether `ec` says that the file is larger than a file may be there: the process's
// file-size limit, or the file system's (a FAT32 drive takes files up to 4 GB).
bool file_too_large(const std::error_code& ec) {
#if defined(_WIN32)
  if (ec.category() == std::system_category() && ec.value() == ERROR_FILE_TOO_LARGE) return true;
#endif
  return ec == std::errc::file_too_large;
}

#if !defined(_WIN32)
// Copies `from` to `to` by reads and writes of its own, so that a failure keeps its errno
// (ENOSPC, EFBIG); `to` gets the permissions of `from`.
void copy_bytes(const fs::path& from, const fs::path& to, std::error_code& ec) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return ec.assign(errno, std::generic_category());
  struct stat st {};
  const int out =
      ::fstat(in, &st) == 0
          ? ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 07777)
          : -1;
  if (out < 0) {
    ec.assign(errno, std::generic_category());
    ::close(in);
    return;
  }
  std::unique_ptr<char[]> buffer(new char[1 << 16]);
  for (;;) {
    const ssize_t got = ::read(in, buffer.get(), 1 << 16);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      ec.assign(errno, std::generic_category());
      break;
    }
    for (ssize_t done = 0; done < got && !ec;) {
      const ssize_t put = ::write(out, buffer.get() + done, static_cast<std::size_t>(got - done));
      if (put < 0 && errno != EINTR) ec.assign(errno, std::generic_category());
      if (put > 0) done += put;
    }
    if (ec) break;
  }
  if (!ec && ::fchmod(out, st.st_mode & 07777) != 0) ec.assign(errno, std::generic_category());
  if (::close(out) != 0 && !ec) ec.assign(errno, std::generic_category());
  ::close(in);
}
#endif

#if defined(_WIN32)
// `path` in the extended-length form "\\?\C:\..." ("\\?\UNC\server\share\..." for a
// share) once it passes MAX_PATH, less the room of a "\*" pattern: Windows then takes it
// whole, up to 32,767 characters, where a plain path ends at 260. Shorter paths stay as
// they are.
fs::path extended_length(const fs::path& path) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  if (ec) return path;
  std::wstring text = absolute.lexically_normal().make_preferred().wstring();
  if (text.size() + 2 < MAX_PATH || text.starts_with(L"\\\\?\\")) return path;
  if (text.starts_with(L"\\\\")) return fs::path(L"\\\\?\\UNC\\" + text.substr(2));
  return fs::path(L"\\\\?\\" + text);
}
#endif

}  // namespace

std::vector<FolderEntry> list_folder(const fs::path& folder, std::error_code& ec) {
  ec.clear();
  std::vector<FolderEntry> entries;
#if defined(_WIN32)
  WIN32_FIND_DATAW found;
  const fs::path pattern = extended_length(folder) / L"*";
  HANDLE h =
      FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (h == INVALID_HANDLE_VALUE) {
    ec.assign(static_cast<int>(GetLastError()), std::system_category());
    return entries;
  }
  do {
    const std::wstring_view name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    entries.push_back({fs::path(name), (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
  } while (FindNextFileW(h, &found));
  const DWORD error = GetLastError();
  FindClose(h);
  if (error != ERROR_NO_MORE_FILES) ec.assign(static_cast<int>(error), std::system_category());
#else
  // readdir gives each name alone, where a directory_iterator builds every entry's whole
  // path (a folder of 5,000 reports is listed in half the time), and the entry's type
  // with it on most file systems.
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
  if (!dir) {
    ec.assign(errno, std::generic_category());
    return entries;
  }
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(dir.get());
    if (!entry) {
      if (errno != 0) ec.assign(errno, std::generic_category());
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool is_folder = entry->d_type == DT_DIR;
    if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {  // a link is followed
      std::error_code type_ec;
      is_folder = fs::is_directory(folder / fs::path(name), type_ec);
    }
    entries.push_back({fs::path(name), is_folder});
  }
#endif
  return entries;
}

std::string why_not_written(const std::error_code& ec, const fs::path& file,
                            std::uintmax_t needed) {
  const std::string needs = "it needs " + size_text(needed);
  if (disk_full(ec)) {
    // What the partial file holds is free again once it is removed.
    std::error_code unknown;
    std::uintmax_t partial = fs::file_size(file, unknown);
    if (unknown) partial = 0;
    const fs::space_info space =
        fs::space(file.parent_path().empty() ? fs::path(".") : file.parent_path(), unknown);
    const std::uintmax_t free = unknown ? partial : space.available + partial;
    return "the disk is full: " + needs + " free and " + size_text(free) +
           " are free there; free at least " + size_text(needed > free ? needed - free : needed) +
           " (or choose another disk), then try again";
  }
  if (file_too_large(ec)) {
    if (const auto limit = platform::file_size_limit(); limit && *limit < needed) {
      return "the file-size limit of this session is " + size_text(*limit) + " (ulimit -f), and " +
             needs + "; raise the limit (ulimit -f unlimited), then try again";
    }
    return "the file system there takes no file this large (" + needs +
           "; a FAT32 drive takes up to 4 GB); choose another disk, then try again";
  }
  return ec.message();
}

void replace_file(const fs::path& path, const std::function<void(const fs::path&)>& write) {
  const fs::path target = file_behind(path);
  const fs::path temp = temporary_beside(target);
  try {
    write(temp);
    keep_permissions(target, temp);
    make_durable(temp);
    std::error_code ec;
    fs::rename(temp, target, ec);
    if (ec && held_open_by_another_program(ec)) {
      fail_os("cannot replace", target,
              "another program has it open; close it there (or wait until it has finished), "
              "then try again");
    }
    if (ec) fail_os("cannot replace", target, ec.message());
  } catch (...) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    release_temporary(temp);
    throw;
  }
  release_temporary(temp);
  make_rename_durable(target.parent_path());
}

void copy_over(const fs::path& from, const fs::path& to, std::error_code& ec) {
  ec.clear();
#if defined(_WIN32)
  if (!CopyFileW(from.c_str(), to.c_str(), FALSE)) {
    ec.assign(static_cast<int>(GetLastError()), std::system_category());
  }
#else
  copy_bytes(from, to, ec);
#endif
}

std::optional<fs::path> find_same_file(const fs::path& path, const std::vector<fs::path>& files) {
  return SameFiles(files).find(path);
}

std::optional<fs::path> SameFiles::find(const fs::path& path) {
  const std::optional<FileVersion> sought = file_version(path);
  if (!sought) return std::nullopt;
  if (!looked_) {
    using Versions = std::vector<std::optional<FileVersion>>;
    const std::size_t workers = platform::usable_cores();
    versions_.reserve(files_.size());
    fold_in_order<Versions>(
        files_.size(), workers, run_length(files_.size(), workers), [] { return Versions(); },
        [&](std::size_t i, Versions& run) { run.push_back(file_version(files_[i])); },
        [&](std::size_t, std::size_t, Versions&& run) {
          versions_.insert(versions_.end(), run.begin(), run.end());
        });
    looked_ = true;
  }
  for (std::size_t i = 0; i < files_.size(); ++i) {
    const std::optional<FileVersion>& v = versions_[i];
    if (v && v->volume == sought->volume && v->index == sought->index) return files_[i];
  }
  return std::nullopt;
}

std::vector<fs::path> application_lock_files(const fs::path& file) {
  const std::string name = text::path_to_utf8(file.filename());
  std::vector<std::string> names = {"~$" + name, ".~lock." + name + "#"};
  if (name.size() > 2) names.push_back("~$" + name.substr(2));
  std::vector<fs::path> out;
  for (const std::string& n : names) out.push_back(file.parent_path() / text::path_from_utf8(n));
  return out;
}

std::optional<fs::path> standing_lock_file(const fs::path& file) {
  std::error_code ec;
  for (const fs::path& lock : application_lock_files(file)) {
    if (fs::exists(fs::symlink_status(lock, ec))) return lock;
  }
  return std::nullopt;
}

bool is_read_only(const fs::file_status& status) {
  constexpr fs::perms WRITE =
      fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
  return (status.permissions() & WRITE) == fs::perms::none;
}

std::string_view entry_kind(const fs::file_status& status) {
  switch (status.type()) {
    case fs::file_type::not_found:
    case fs::file_type::none:
      return "nothing";
    case fs::file_type::directory:
      return "a folder";
    case fs::file_type::fifo:
      return "a FIFO (named pipe)";
    case fs::file_type::block:
    case fs::file_type::character:
      return "a device";
    case fs::file_type::socket:
      return "a socket";
    default:
      return "a file";
  }
}

#if defined(_WIN32)
namespace {

// The version of the file open at `h`, or nothing when it cannot be asked.
std::optional<FileVersion> version_of(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(h, &info) == 0) return std::nullopt;
  const auto join = [](DWORD high, DWORD low) {
    return (static_cast<std::uint64_t>(high) << 32) | static_cast<std::uint64_t>(low);
  };
  FileVersion version;
  version.volume = info.dwVolumeSerialNumber;
  version.index = join(info.nFileIndexHigh, info.nFileIndexLow);
  version.size = join(info.nFileSizeHigh, info.nFileSizeLow);
  version.written = static_cast<std::int64_t>(
      join(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime));
  version.names = info.nNumberOfLinks;
  return version;
}

}  // namespace
#else
namespace {

// The version of the file `info` describes.
FileVersion version_of(const struct stat& info) {
  FileVersion version;
  version.volume = static_cast<std::uint64_t>(info.st_dev);
  version.index = static_cast<std::uint64_t>(info.st_ino);
  version.size = static_cast<std::uint64_t>(info.st_size);
  version.written = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 +
                    static_cast<std::int64_t>(info.st_mtim.tv_nsec);
  version.names = static_cast<std::uint64_t>(info.st_nlink);
  return version;
}

}  // namespace
#endif

std::optional<FileVersion> file_version(const fs::path& path) {
#if defined(_WIN32)
  // Attributes only, shared with every writer, so that looking never stands in a save's way.
  HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  const std::optional<FileVersion> version = version_of(h);
  CloseHandle(h);
  return version;
#else
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return version_of(info);
#endif
}

#if defined(_WIN32)
namespace {

// The file at `path` opened for reading, shared with every writer, or INVALID_HANDLE_VALUE.
HANDLE open_shared(const fs::path& path) {
  return CreateFileW(path.c_str(), GENERIC_READ,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

struct HandleCloser {
  void operator()(void* h) const { CloseHandle(static_cast<HANDLE>(h)); }
};

}  // namespace

std::optional<ReadOnlyFile> ReadOnlyFile::open(const fs::path& path) {
  const fs::path reached = extended_length(path);
  HANDLE h = open_shared(reached);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  const std::unique_ptr<void, HandleCloser> closer(h);
  const std::optional<FileVersion> version = version_of(h);
  if (!version) return std::nullopt;
  return ReadOnlyFile(reached, *version);
}

ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept
    : path_(std::move(other.path_)), opened_(other.opened_) {}

ReadOnlyFile::~ReadOnlyFile() = default;

std::optional<FileVersion> ReadOnlyFile::version() const {
  HANDLE h = open_shared(path_);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  const std::unique_ptr<void, HandleCloser> closer(h);
  return version_of(h);
}

bool ReadOnlyFile::read_at(std::uint64_t offset, std::size_t n, char* out) const {
  HANDLE h = open_shared(path_);
  if (h == INVALID_HANDLE_VALUE) return false;
  const std::unique_ptr<void, HandleCloser> closer(h);
  const std::optional<FileVersion> now = version_of(h);
  if (!now || !now->same_as(opened_)) return false;
  while (n > 0) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(n, 1U << 30));
    DWORD got = 0;
    if (ReadFile(h, out, ask, &got, &at) == 0 || got == 0) return false;
    offset += got;
    out += got;
    n -= got;
  }
  return true;
}
#else
std::optional<ReadOnlyFile> ReadOnlyFile::open(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  return ReadOnlyFile(fd);
}

ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept : descriptor_(other.descriptor_) {
  other.descriptor_ = -1;
}

ReadOnlyFile::~ReadOnlyFile() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

std::optional<FileVersion> ReadOnlyFile::version() const {
  struct stat info {};
  if (::fstat(descriptor_, &info) != 0) return std::nullopt;
  return version_of(info);
}

bool ReadOnlyFile::read_at(std::uint64_t offset, std::size_t n, char* out) const {
  while (n > 0) {
    const ssize_t got = ::pread(descriptor_, out, n, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    offset += static_cast<std::uint64_t>(got);
    out += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}
#endif

std::optional<FileLock> FileLock::try_acquire(const fs::path& lock_path) {
#if defined(_WIN32)
  constexpr DWORD SHARE = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  // Hidden, as a leading dot hides it elsewhere.
  HANDLE h = CreateFileW(lock_path.c_str(), GENERIC_READ | GENERIC_WRITE, SHARE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN, nullptr);
  if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
    // Another user's lock file: a lock needs only reading.
    h = CreateFileW(lock_path.c_str(), GENERIC_READ, SHARE, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  if (h == INVALID_HANDLE_VALUE) {
    fail_os("cannot create the lock file", lock_path,
            std::system_category().message(static_cast<int>(GetLastError())));
  }
  OVERLAPPED whole{};
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole)) {
    CloseHandle(h);
    return std::nullopt;
  }
  return FileLock(reinterpret_cast<std::intptr_t>(h));
#else
  // Readable and writable for everyone the umask lets in, so that in a folder shared by a
  // group every member can take the lock; one that another user made, read-only to us, is
  // opened for reading, which is all a lock needs.
  int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0 && errno == EACCES) fd = ::open(lock_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail_os("cannot create the lock file", lock_path, std::strerror(errno));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  return FileLock(fd);
#endif
}

FileLock::FileLock(FileLock&& other) noexcept : handle_(other.handle_) {
  other.handle_ = -1;
}

FileLock::~FileLock() {
  if (handle_ == -1) return;
#if defined(_WIN32)
  CloseHandle(reinterpret_cast<HANDLE>(handle_));
#else
  ::close(static_cast<int>(handle_));  // closing the descriptor releases the lock
#endif
}

std::optional<std::string> why_not_writable(const fs::path& path) {
  const fs::path target = file_behind(path);
#if defined(_WIN32)
  // The temporary is made where replace_file makes it, the hidden folder with it.
  try {
    const fs::path temp = temporary_beside(target);
    std::error_code ignored;
    fs::remove(temp, ignored);
    release_temporary(temp);
  } catch (const Failure& f) {
    return std::string(f.what());
  }
#else
  const fs::path temp = temporary_beside(target);
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::string(std::strerror(errno));
  ::close(fd);
  ::unlink(temp.c_str());
#endif
  return std::nullopt;
}

TemporaryFile::TemporaryFile(const fs::path& target) {
#if defined(_WIN32)
  path_ = temporary_beside(file_behind(target));  // made there, empty
#else
  const fs::path behind = file_behind(target);
  for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
    const fs::path candidate = temporary_beside(behind);
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      path_ = candidate;
    } else if (errno != EEXIST) {
      fail_os("cannot create a temporary file beside", behind, std::strerror(errno));
    }
  }
  if (path_.empty()) fail_os("cannot create a temporary file beside", behind, "too many attempts");
#endif
}

TemporaryFile::~TemporaryFile() {
  std::error_code ignored;
  fs::remove(path_, ignored);
  release_temporary(path_);
}

std::vector<fs::path> remove_leftover_temporaries(const fs::path& path) {
  const fs::path target = file_behind(path);
  const fs::path folder = temporaries_folder(target);
  std::vector<fs::path> found;
  std::error_code ec;
  for (const FolderEntry& entry : list_folder(folder.empty() ? fs::path(".") : folder, ec)) {
    if (entry.is_folder || !is_temporary_name(text::path_to_utf8(entry.name), target)) continue;
    std::error_code type_ec;
    const fs::path temp = folder / entry.name;
    if (fs::symlink_status(temp, type_ec).type() == fs::file_type::regular) found.push_back(temp);
  }
  std::vector<fs::path> removed;
  for (const fs::path& temp : found) {
    std::error_code remove_ec;
    if (fs::remove(temp, remove_ec)) removed.push_back(temp);
  }
  if (!removed.empty()) release_temporary(removed.front());
  return removed;
}

}  // namespace quillmere::host
