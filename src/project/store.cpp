#include "project/store.hpp"
