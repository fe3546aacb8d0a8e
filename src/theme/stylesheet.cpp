#include "theme/stylesheet.hpp"
