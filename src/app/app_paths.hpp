#pragma once

#include <filesystem>

namespace folio::app {

// The application folder: the program's own folder when it holds web/index.html (the build
// tree), else <program folder>/../share/folio (an installed copy). Never the current directory.
std::filesystem::path find_app_root();

} // namespace folio::app
