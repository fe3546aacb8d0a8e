#include "project/slug.hpp"
