// quillmere: the window.
#include "desktop/gui_app.hpp"

int main(int argc, char** argv) {
  return quillmere::desktop::main(argc, argv);
}
