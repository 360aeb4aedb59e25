// quillmere: the window.
#include "desktop/gui_app.hpp"
#include "text/print.hpp"

// Switches the console to UTF-8 first, then runs the window, whose return value becomes the exit
// code.
int main(int argc, char** argv) {
  quillmere::text::use_utf8_console();
  return quillmere::desktop::run_window(argc, argv);
}
