// A table file that reaches up into the pipeline: the door rule refuses it.
#include "table/records.hpp"
#include "pipeline/export.hpp"
