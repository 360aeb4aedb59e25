#include "report_reader/file_pattern.hpp"
// placeholder until the matcher lands
namespace quillmere::report_reader {
bool match_name(std::string_view, std::string_view) { return false; }
bool has_wildcard(std::string_view) { return false; }
std::vector<std::filesystem::path> expand_pattern(std::string_view) { return {}; }
void sort_paths(std::vector<std::filesystem::path>&) {}
}
