#include "project/blocks.hpp"
