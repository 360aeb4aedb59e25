#include "table/opc.hpp"

#include <vector>

namespace quillmere::table {

std::string resolve_part_target(std::string_view source, std::string_view target) {
  std::vector<std::string> segments;
  const auto push_path = [&](std::string_view path) {
    std::size_t start = 0;
    while (start <= path.size()) {
      std::size_t end = path.find('/', start);
      if (end == std::string_view::npos) end = path.size();
      const std::string_view segment = path.substr(start, end - start);
      if (segment == "..") {
        // A ".." at the root is dropped, so no result climbs out of the package. From
        // "word/document.xml", "../media/a.png" gives "media/a.png", and so does
        // "../../media/a.png".
        if (!segments.empty()) segments.pop_back();
      } else if (!segment.empty() && segment != ".") {
        segments.emplace_back(segment);
      }
      start = end + 1;
    }
  };
  if (!target.starts_with('/')) {
    const std::size_t slash = source.rfind('/');
    if (slash != std::string_view::npos) push_path(source.substr(0, slash));
  }
  push_path(target);
  std::string out;
  for (const auto& s : segments) {
    if (!out.empty()) out += '/';
    out += s;
  }
  return out;
}

}  // namespace quillmere::table
