#include "app/dialogs.hpp"
