#include "textio/edited_output.hpp"
