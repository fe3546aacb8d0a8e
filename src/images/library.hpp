#pragma once

namespace folio::images {

// Starts the image library (libvips) once per process; later calls return the first result.
// On failure prints the library's message between two empty lines and returns false: the
// program runs on without width variants. Call it before any other thread uses images.
bool start_image_library(const char* program_name);

// Whether start_image_library succeeded.
bool image_library_available();

} // namespace folio::images
