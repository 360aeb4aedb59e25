// The versions of the master's file: whether the one that was read still stands there, and
// the copies of the earlier ones in the history folder beside it.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <tuple>

#include "host/files.hpp"
#include "host/platform.hpp"
#include "pipeline/detail/master_file.hpp"
#include "text/failure.hpp"
#include "text/text.hpp"

namespace quillmere::pipeline::detail {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view HISTORY_SUFFIX = "_history";

// The digits of a kept copy's number: its names sort as its numbers do up to 9999 copies
// (27 years of an export a day); past them the number only grows longer.
constexpr int COPY_NUMBER_DIGITS = 4;

std::string digits(long n, int width) {
  char out[24];
  std::snprintf(out, sizeof out, "%0*ld", width, n);
  return out;
}

// "2026-12-18_224530": the local date and time that a copy's name shows.
std::string stamp_of(const std::tm& t) {
  return digits(t.tm_year + 1900L, 4) + "-" + digits(t.tm_mon + 1, 2) + "-" + digits(t.tm_mday, 2) +
         "_" + digits(t.tm_hour, 2) + digits(t.tm_min, 2) + digits(t.tm_sec, 2);
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whether `s` is a stamp as stamp_of writes it.
bool is_stamp(std::string_view s) {
  constexpr std::string_view FORM = "0000-00-00_000000";
  if (s.size() != FORM.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((FORM[i] == '0') != (s[i] >= '0' && s[i] <= '9')) return false;
    if (FORM[i] != '0' && s[i] != FORM[i]) return false;
  }
  return true;
}

std::uint64_t number_of(std::string_view s) {
  std::uint64_t n = 0;
  std::from_chars(s.data(), s.data() + s.size(), n);
  return n;
}

// Where a kept copy stands in its history, from the part of its name between the master's
// stem and its extension. Copies are named "{number}_{stamp}": the number grows by one with
// each copy, whatever the clock says (it goes back an hour as daylight saving time ends, and
// further when a machine's clock is set back). Copies kept before the numbers were named
// "{stamp}", "{stamp}_2", "{stamp}_3", ... for more than one in a second; they are all older
// than any numbered copy, and among themselves in the order of their stamps, then of their
// numbers (so "_10" comes after "_9"). Nothing for a name that is neither, which is no copy
// this system kept.
struct HistoryPlace {
  bool numbered = false;
  std::uint64_t number = 0;  // the copy's number, or an unnumbered copy's "_N" (1 for none)
  std::string stamp;         // the date and time in its name
  bool operator<(const HistoryPlace& other) const {
    if (numbered != other.numbered) return !numbered;
    if (numbered) return number < other.number;
    return std::tie(stamp, number) < std::tie(other.stamp, other.number);
  }
};

std::optional<HistoryPlace> place_in_history(std::string_view middle) {
  if (const std::size_t cut = middle.find('_'); cut != std::string_view::npos &&
                                                all_digits(middle.substr(0, cut)) &&
                                                is_stamp(middle.substr(cut + 1))) {
    return HistoryPlace{true, number_of(middle.substr(0, cut)),
                        std::string(middle.substr(cut + 1))};
  }
  const std::string_view stamp = middle.substr(0, std::min<std::size_t>(middle.size(), 17));
  if (!is_stamp(stamp)) return std::nullopt;
  const std::string_view rest = middle.substr(stamp.size());
  if (rest.empty()) return HistoryPlace{false, 1, std::string(stamp)};
  if (rest[0] == '_' && all_digits(rest.substr(1))) {
    return HistoryPlace{false, number_of(rest.substr(1)), std::string(stamp)};
  }
  return std::nullopt;
}

// The place of the file `name` in the history of a master of `stem` and `extension`.
std::optional<HistoryPlace> place_of(std::string_view name, std::string_view stem,
                                     std::string_view extension) {
  if (name.size() < stem.size() + 1 + extension.size() || !name.starts_with(stem) ||
      name[stem.size()] != '_' || !name.ends_with(extension)) {
    return std::nullopt;
  }
  return place_in_history(
      name.substr(stem.size() + 1, name.size() - stem.size() - 1 - extension.size()));
}

// The copies of the history folder with their places, oldest first.
std::vector<std::pair<HistoryPlace, fs::path>> placed_copies(const fs::path& master) {
  const std::string stem = text::path_to_utf8(master.stem());
  const std::string extension = text::path_to_utf8(master.extension());
  std::vector<std::pair<HistoryPlace, fs::path>> copies;
  std::error_code ec;
  // Listed as the batch's folders are, so that a folder past Windows' 260 characters is too.
  const fs::path folder = history_folder_for(master);
  for (const host::FolderEntry& entry : host::list_folder(folder, ec)) {
    auto place = place_of(text::path_to_utf8(entry.name), stem, extension);
    std::error_code type_ec;
    if (place && fs::is_regular_file(folder / entry.name, type_ec)) {
      copies.emplace_back(std::move(*place), folder / entry.name);
    }
  }
  std::sort(copies.begin(), copies.end());
  return copies;
}

// Whether two files hold the same bytes.
bool same_bytes(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  const auto size = fs::file_size(a, ec);
  if (ec || size != fs::file_size(b, ec) || ec) return false;
  std::ifstream in_a(a, std::ios::binary);
  std::ifstream in_b(b, std::ios::binary);
  std::vector<char> block_a(1 << 16);
  std::vector<char> block_b(1 << 16);
  while (in_a && in_b) {
    in_a.read(block_a.data(), static_cast<std::streamsize>(block_a.size()));
    in_b.read(block_b.data(), static_cast<std::streamsize>(block_b.size()));
    if (in_a.gcount() != in_b.gcount() ||
        !std::equal(block_a.begin(), block_a.begin() + in_a.gcount(), block_b.begin())) {
      return false;
    }
  }
  return in_a.eof() && in_b.eof();
}

}  // namespace

void check_unchanged(const fs::path& master, const std::optional<host::FileVersion>& read,
                     const std::string& shown, std::string_view command, std::string_view left) {
  const std::optional<host::FileVersion> now = host::file_version(master);
  if (read.has_value() == now.has_value() && (!read || read->same_as(*now))) return;
  std::string message = "the master '" + shown + "' was changed by another program while this " +
                        std::string(command) + " ran; nothing was replaced";
  if (!left.empty()) message += " (" + std::string(left) + ")";
  message += "; " + std::string(command) + " again";
  throw Failure(FailureKind::WorkbookWriteError, message);
}

std::optional<std::string> other_names_note(const std::optional<host::FileVersion>& read,
                                            const std::string& shown) {
  if (!read || read->names < 2) return std::nullopt;
  const std::string others = std::to_string(read->names - 1);
  return "the master '" + shown + "' had " + others +
         " other name(s) (hard links to the same file), which still hold the master as it was: "
         "only '" +
         shown +
         "' holds the new one. To keep one master, delete the other names, or put a shortcut "
         "or a symbolic link to '" +
         shown + "' in their place";
}

fs::path history_folder_for(const fs::path& master) {
  return master.parent_path() /
         text::path_from_utf8(text::path_to_utf8(master.stem()) + std::string(HISTORY_SUFFIX));
}

std::optional<fs::path> master_of_history_copy(const fs::path& copy) {
  const fs::path folder = copy.parent_path();
  const std::string folder_name = text::path_to_utf8(folder.filename());
  if (!folder_name.ends_with(HISTORY_SUFFIX)) return std::nullopt;
  const std::string stem = folder_name.substr(0, folder_name.size() - HISTORY_SUFFIX.size());
  if (stem.empty() || !text::starts_with(text::path_to_utf8(copy.filename()), stem + "_")) {
    return std::nullopt;
  }
  return folder.parent_path() / text::path_from_utf8(stem + text::path_to_utf8(copy.extension()));
}

std::vector<fs::path> history_copies(const fs::path& master) {
  std::vector<fs::path> copies;
  for (auto& [place, path] : placed_copies(master)) copies.push_back(std::move(path));
  return copies;
}

std::optional<std::string> kept_at(const fs::path& copy, const fs::path& master) {
  const auto place =
      place_of(text::path_to_utf8(copy.filename()), text::path_to_utf8(master.stem()),
               text::path_to_utf8(master.extension()));
  if (!place) return std::nullopt;
  const std::string& s = place->stamp;  // "2026-12-19_140211"
  return s.substr(0, 10) + " " + s.substr(11, 2) + ":" + s.substr(13, 2) + ":" + s.substr(15, 2);
}

KeptCopy keep_in_history(const fs::path& master, const LocalClock& clock) {
  const auto copies = placed_copies(master);
  if (!copies.empty() && same_bytes(copies.back().second, master)) {
    return {copies.back().second, false};
  }
  const fs::path folder = history_folder_for(master);
  std::error_code ec;
  const bool made = fs::create_directories(folder, ec);
  if (ec) {
    throw Failure(FailureKind::OSError, "cannot make the history folder '" +
                                            text::path_to_utf8(folder) + "': " + ec.message());
  }
  std::uint64_t number =
      copies.empty() || !copies.back().first.numbered ? 1 : copies.back().first.number + 1;
  const std::string stem = text::path_to_utf8(master.stem()) + "_";
  std::string stamp(1, '_');  // not "_" + ...: GCC 12 warns of an overlap that cannot be
  stamp += stamp_of(clock());
  const std::string extension = text::path_to_utf8(master.extension());
  const auto named = [&] {
    return folder /
           text::path_from_utf8(stem + digits(static_cast<long>(number), COPY_NUMBER_DIGITS) +
                                stamp + extension);
  };
  fs::path copy = named();
  while (fs::exists(copy, ec)) {  // a file the listing passed over, such as a folder
    ++number;
    copy = named();
  }
  try {
    host::replace_file(copy, [&](const fs::path& temp) {
      host::copy_over(master, temp, ec);
      if (ec) {
        throw Failure(FailureKind::OSError,
                      "cannot keep a copy of the master '" + text::path_to_utf8(master) + "' in '" +
                          text::path_to_utf8(folder) +
                          "': " + host::why_not_written(ec, temp, fs::file_size(master)));
      }
    });
  } catch (...) {
    if (made) fs::remove(folder, ec);  // an empty folder of this run's own
    throw;
  }
  return {copy, true};
}

void prune_history(const fs::path& master, std::size_t kept) {
  const std::vector<fs::path> copies = history_copies(master);
  std::error_code ec;
  for (std::size_t i = 0; i + kept < copies.size(); ++i) fs::remove(copies[i], ec);
}

}  // namespace quillmere::pipeline::detail
