#include "app/process.hpp"
