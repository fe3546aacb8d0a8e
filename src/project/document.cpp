#include "project/document.hpp"
