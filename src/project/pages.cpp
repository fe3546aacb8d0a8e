#include "project/pages.hpp"
