// The parameters as data: the record of every value, the table of its
// fields and names, and the canonical layout of the file that carries them.
// Nothing here reads or writes a file.
//
//   parameter_set.hpp  `ParameterSet`: 42 fields holding 81 values
//   fields.hpp         the field table: names, kinds, one value or a field
//   values.hpp         the 81 values one by one, with their JSON and
//                      calibration names
//   value_names.hpp    the one parser of the names that pick values, and
//                      the list of them
//   layout.hpp         the 71 records of the canonical file, their labels and
//                      edit formats
//   columns.hpp        where each value of a record stands, and the length
//                      of every record and of the file
//   value_lines.hpp    where in a file each record's values were read from
//   record_values.hpp  a record's values as places to read into and values
//                      to edit
//   value_text.hpp     the text after a record's first "="
#pragma once

#include "params/columns.hpp"
#include "params/fields.hpp"
#include "params/layout.hpp"
#include "params/parameter_set.hpp"
#include "params/record_values.hpp"
#include "params/value_lines.hpp"
#include "params/value_names.hpp"
#include "params/value_text.hpp"
#include "params/values.hpp"
