#include "app/instance.hpp"
