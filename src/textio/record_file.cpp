#include "textio/record_file.hpp"
