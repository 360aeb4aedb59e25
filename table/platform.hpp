// Everything that differs between the hosts the system runs on, in one place.
#pragma once

#include <string_view>

namespace quillmere::platform {

#if defined(_WIN32)
/// CSV lines end as the host's text files do.
inline constexpr std::string_view LINE_END = "\r\n";
/// Whether the host's file system compares file names without regard to letter case.
inline constexpr bool FILE_NAMES_IGNORE_CASE = true;
/// Characters that separate the components of a path.
inline constexpr std::string_view PATH_SEPARATORS = "\\/";
#else
inline constexpr std::string_view LINE_END = "\n";
#if defined(__APPLE__)
inline constexpr bool FILE_NAMES_IGNORE_CASE = true;
#else
inline constexpr bool FILE_NAMES_IGNORE_CASE = false;
#endif
inline constexpr std::string_view PATH_SEPARATORS = "/";
#endif

}  // namespace quillmere::platform
