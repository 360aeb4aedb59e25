// A pipeline file that goes through the table room's public door and its back door.
#include "table/records.hpp"
#include "table/detail/limits.hpp"
