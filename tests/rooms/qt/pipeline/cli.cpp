// A pipeline file that uses Qt, which the command-line programs must build without.
#include <QString>
