#include "mpar/reader.hpp"
