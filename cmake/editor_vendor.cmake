# The editor's run-time package from npm: DOMPurify, pinned in third_party/web/package.json and
# its lockfile, installed there by scripts/setup.sh (npm ci). The editor has no build step, so
# its ES module build goes as it is into the editor's script folder, with its licences.
#
# Included from CMakeLists.txt: folio_check_editor_vendor(<third_party/web>) fails the configure
# step when the package is missing or is not the pinned version.
# As a script, at build time, with the same check first:
#   cmake -DSOURCE=<third_party/web> -DDESTINATION=<web/js/vendor> -P editor_vendor.cmake

# Installed file => name in the editor's vendor folder.
set(FOLIO_EDITOR_VENDOR_FILES
  "dompurify/dist/purify.es.mjs=purify.es.mjs"
  "dompurify/LICENSE=dompurify.LICENSE"
  "dompurify/LICENSE-MPL=dompurify.LICENSE-MPL")

function(folio_check_editor_vendor source)
  set(fix "run scripts/setup.sh, or npm ci in ${source}")
  file(READ "${source}/package.json" pinned_manifest)
  string(JSON pinned GET "${pinned_manifest}" dependencies dompurify)
  set(installed_manifest "${source}/node_modules/dompurify/package.json")
  if(NOT EXISTS "${installed_manifest}")
    message(FATAL_ERROR "DOMPurify, the editor's sanitizer, is not installed: ${fix}")
  endif()
  file(READ "${installed_manifest}" manifest)
  string(JSON installed GET "${manifest}" version)
  if(NOT installed STREQUAL pinned)
    message(FATAL_ERROR "DOMPurify ${installed} is installed, the editor pins ${pinned}: ${fix}")
  endif()
  foreach(pair IN LISTS FOLIO_EDITOR_VENDOR_FILES)
    string(REPLACE "=" ";" pair "${pair}")
    list(GET pair 0 from)
    if(NOT EXISTS "${source}/node_modules/${from}")
      message(FATAL_ERROR "DOMPurify's ${from} is missing: ${fix}")
    endif()
  endforeach()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED SOURCE AND DEFINED DESTINATION)
  folio_check_editor_vendor("${SOURCE}")
  file(MAKE_DIRECTORY "${DESTINATION}")
  foreach(pair IN LISTS FOLIO_EDITOR_VENDOR_FILES)
    string(REPLACE "=" ";" pair "${pair}")
    list(GET pair 0 from)
    list(GET pair 1 to)
    file(COPY_FILE "${SOURCE}/node_modules/${from}" "${DESTINATION}/${to}" ONLY_IF_DIFFERENT)
  endforeach()
endif()
