// quillmere-hold-lock LOCK_FILE: takes the lock that an export takes on a master, with the
// export's own host::FileLock, prints "holding 'LOCK_FILE'" once it has it, and holds it
// until its standard input ends. The end-to-end tests hold a master's lock with it, so that
// on each platform the lock is held the way a second export of that platform holds it.
// Exits 1 when another holder has the lock, 2 when the lock file cannot be made.
#include <iostream>
#include <string>

#include "host/files.hpp"
#include "text/failure.hpp"
#include "text/print.hpp"
#include "text/text.hpp"

int main(int argc, char** argv) {
  namespace text = quillmere::text;
  if (argc != 2) {
    text::print_note("usage: quillmere-hold-lock LOCK_FILE");
    return 2;
  }
  const std::string shown = argv[1];
  try {
    const auto lock = quillmere::host::FileLock::try_acquire(text::path_from_utf8(shown));
    if (!lock) {
      text::print_note("quillmere-hold-lock: '" + shown + "' is locked by another holder");
      return 1;
    }
    text::print_line("holding '" + shown + "'");
    std::string rest;
    while (std::getline(std::cin, rest)) {
    }
  } catch (const quillmere::Failure& failure) {
    text::print_note(std::string("quillmere-hold-lock: ") + failure.what());
    return 2;
  }
  return 0;
}
