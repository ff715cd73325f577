#include "stop/stop.hpp"
