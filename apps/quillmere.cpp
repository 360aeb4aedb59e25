// quillmere: the window.
#include "desktop/gui_app.hpp"
#include "host/platform.hpp"
#include "text/print.hpp"

int main(int argc, char** argv) {
  quillmere::text::use_utf8_console();
  quillmere::platform::report_file_size_limit_as_error();
  return quillmere::desktop::run_window(argc, argv);
}
