#include "wpar/writer.hpp"
