// Replacing a file whole: write beside it, then rename over it.
#pragma once

#include <filesystem>
#include <functional>

namespace quillmere::table {

/// Calls `write` with a fresh temporary path in `target`'s folder, makes what it wrote
/// durable, and renames it over `target`. If `write` throws, or the file cannot be made
/// durable or renamed, the temporary file is removed, `target` is left exactly as it was,
/// and the failure propagates (a rename failure as an OSError naming `target`).
void replace_file(const std::filesystem::path& target,
                  const std::function<void(const std::filesystem::path& temp)>& write);

}  // namespace quillmere::table
