// The ZIP format's signatures and fixed sizes, as the package writer writes them, the
// package's own reading reads them and the append check reads them back.
#pragma once

#include <cstdint>

namespace quillmere::ooxml::detail {

inline constexpr std::uint32_t LOCAL_HEADER = 0x04034b50;
inline constexpr std::uint32_t CENTRAL_HEADER = 0x02014b50;
inline constexpr std::uint32_t END_OF_CENTRAL_DIRECTORY = 0x06054b50;
inline constexpr std::uint32_t ZIP64_END_OF_CENTRAL_DIRECTORY = 0x06064b50;
inline constexpr std::uint32_t ZIP64_END_LOCATOR = 0x07064b50;
inline constexpr std::uint16_t ZIP64_EXTRA = 0x0001;
inline constexpr std::uint16_t DEFLATED = 8;
// The lengths of the fixed parts of a local header, a central directory header, the end
// record, the ZIP64 end locator and the ZIP64 end record.
inline constexpr std::uint64_t LOCAL_FIXED = 30;
inline constexpr std::uint64_t CENTRAL_FIXED = 46;
inline constexpr std::uint64_t END_FIXED = 22;
inline constexpr std::uint64_t ZIP64_LOCATOR_SIZE = 20;
inline constexpr std::uint64_t ZIP64_END_SIZE = 56;
// The longest archive comment.
inline constexpr std::uint64_t MAX_COMMENT = 0xFFFF;

}  // namespace quillmere::ooxml::detail
