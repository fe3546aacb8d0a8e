#include "theme/themes.hpp"
