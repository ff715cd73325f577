// The parameters in the forms that calibration tools and scripts read and
// write. A client of the library (mpar/mpar.hpp) like the command line.
//
//   parameters.hpp   which values a template makes parameters
//   pest.hpp         PEST templates and parameter value files
//   values_file.hpp  parameter values from JSON, CSV and PEST parameter
//                    value files
//   json.hpp         a parameter set as one JSON object
//   schema.hpp       the JSON Schema of that object
#pragma once

#include "calibration/json.hpp"
#include "calibration/parameters.hpp"
#include "calibration/pest.hpp"
#include "calibration/schema.hpp"
#include "calibration/values_file.hpp"
