#pragma once

#include "app/bridge.hpp"
#include "app/lifecycle.hpp"
#include "project/store.hpp"

namespace folio::app {

// What the operations work on.
struct Services {
    project::Store& store;
    Lifecycle& lifecycle;
    project::FolderChooser choose_folder;
};

// Registers the front end's operations in the order of its contract, then the editor's extra
// ones (get_catalogues, get_project_state, save_project_revision). Operations whose part of the
// system has not been built yet answer "<name> is not available yet".
void register_operations(Bridge& bridge, Services& services);

} // namespace folio::app
