// A package file that reaches up into the workbook's rows: the door rule refuses it.
#include "ooxml/opc.hpp"
#include "table/records.hpp"
