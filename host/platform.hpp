// Everything that differs between the hosts the system runs on, in one place.
#pragma once

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string_view>

#include <algorithm>
#include <cstddef>
#include <thread>

#if defined(_WIN32)
#include <io.h>
#else
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace quillmere::platform {

#if defined(_WIN32)
/// CSV lines end as the host's text files do.
inline constexpr std::string_view LINE_END = "\r\n";
/// Whether the host's file system compares file names without regard to letter case.
inline constexpr bool FILE_NAMES_IGNORE_CASE = true;
/// Characters that separate the components of a path.
inline constexpr std::string_view PATH_SEPARATORS = "\\/";
/// The separator the system writes when it joins a folder and a name, as the host's own
/// programs (and std::filesystem::path) do.
inline constexpr char PREFERRED_SEPARATOR = '\\';
#else
inline constexpr std::string_view LINE_END = "\n";
#if defined(__APPLE__)
inline constexpr bool FILE_NAMES_IGNORE_CASE = true;
#else
inline constexpr bool FILE_NAMES_IGNORE_CASE = false;
#endif
inline constexpr std::string_view PATH_SEPARATORS = "/";
inline constexpr char PREFERRED_SEPARATOR = '/';
#endif

/// The present time on the host's clock, in its local time zone.
inline std::tm local_time_now() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
#if defined(_WIN32)
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  return local;
}

/// Whether standard error is a terminal (a console window on Windows) rather than a pipe or
/// a file, where a progress line redrawn in place would only be noise.
inline bool stderr_is_terminal() {
#if defined(_WIN32)
  return _isatty(_fileno(stderr)) != 0;
#else
  return isatty(fileno(stderr)) != 0;
#endif
}

/// Makes a write past the process's file-size limit (`ulimit -f`) fail with EFBIG, which
/// the writer reports and cleans up after, instead of the signal SIGXFSZ, which ends a
/// POSIX program without a word and leaves its temporary file torn. Called once at the
/// start of each program; Windows has no such limit.
inline void report_file_size_limit_as_error() {
#if !defined(_WIN32)
  std::signal(SIGXFSZ, SIG_IGN);
#endif
}

/// The largest file this process may write, in bytes (`ulimit -f`), or nothing when it is
/// unlimited or the host has no such limit.
inline std::optional<std::uintmax_t> file_size_limit() {
#if !defined(_WIN32)
  rlimit limit{};
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    return static_cast<std::uintmax_t>(limit.rlim_cur);
  }
#endif
  return std::nullopt;
}

/// Whether Windows takes a file of this name for a device rather than a file: CON, PRN,
/// AUX, NUL, COM1 to COM9 and LPT1 to LPT9, in any case and with any extension
/// ("CON.docx", "com1.docm"), which a file copied from another system may be named. Always
/// false on other hosts.
inline bool is_reserved_device_name(std::string_view file_name) {
#if defined(_WIN32)
  std::string_view stem = file_name.substr(0, file_name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
  const auto is = [&](std::string_view name) {
    return std::equal(stem.begin(), stem.end(), name.begin(), name.end(),
                      [&](char a, char b) { return upper(a) == b; });
  };
  if (is("CON") || is("PRN") || is("AUX") || is("NUL")) return true;
  if (stem.size() != 4 || stem[3] < '1' || stem[3] > '9') return false;
  stem.remove_suffix(1);
  return is("COM") || is("LPT");
#else
  (void)file_name;
  return false;
#endif
}

/// The processor cores this process may run on (at least 1): those the host lets it use,
/// which a container or `taskset` may make fewer than the machine has.
inline std::size_t usable_cores() {
#if defined(__linux__)
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
    return static_cast<std::size_t>(CPU_COUNT(&set));
  }
#endif
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace quillmere::platform
