#include "project/json_io.hpp"
