// Replays files through the fuzz target it is linked with, without libFuzzer: the same
// inputs run in an ordinary build, under a compiler's sanitizers or a debugger.
//
//     fuzz-replay-report corpus/report --optional ../shared/corpus/real-docx
//
// Each argument is a file or a folder (every regular file in it, in name order, without
// descending further); a folder after --optional is skipped when it does not exist.
// Each file's name is printed before it runs, so a crash names its input. A target that
// lets an exception escape ends the program through std::terminate; a sanitizer finding
// ends it with the sanitizer's report. Exits 0 when every file ran, 2 on a usage error.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The files `arg` names; false when it names nothing and is not optional.
bool collect(const fs::path& arg, bool optional, std::vector<fs::path>& out) {
  std::error_code ec;
  if (fs::is_regular_file(arg, ec)) {
    out.push_back(arg);
    return true;
  }
  if (!fs::is_directory(arg, ec)) {
    if (optional) {
      std::printf("skipped (absent): %s\n", arg.string().c_str());
      return true;
    }
    std::fprintf(stderr, "no such file or folder: %s\n", arg.string().c_str());
    return false;
  }
  std::vector<fs::path> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(arg)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  out.insert(out.end(), files.begin(), files.end());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<fs::path> files;
  bool optional = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--optional") {
      optional = true;
      continue;
    }
    if (!collect(fs::path(argv[i]), optional, files)) return 2;
    optional = false;
  }
  if (files.empty() && argc < 2) {
    std::fprintf(stderr, "usage: %s [--optional] FILE-OR-FOLDER...\n", argv[0]);
    return 2;
  }
  for (const fs::path& file : files) {
    std::printf("%s\n", file.string().c_str());
    std::fflush(stdout);
    // A copy of exactly the file's size, as libFuzzer hands it: a read past its end is a
    // finding under the address sanitizer.
    const std::string bytes = read_all(file);
    const auto copy = std::make_unique<std::uint8_t[]>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), copy.get());
    LLVMFuzzerTestOneInput(copy.get(), bytes.size());
  }
  std::printf("replayed %zu files\n", files.size());
  return 0;
}
