#pragma once

#include "project/document.hpp"

namespace folio::project {

class Store;

// Repairs known damage of a loaded document in place and returns it (console lines as it goes).
// Never throws: a failure prints "[Data Repair Error] ..." and returns `data` as it stands.
Json& repair_corrupted_project_data(Json& data);

// The manual repair: repairs a copy of the store's document and saves it, {success, message}.
// A failed save leaves the document in memory as it was.
Json repair_project_data_manual(Store& store);

} // namespace folio::project
