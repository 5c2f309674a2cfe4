# The Debian package, made in the build tree by `cpack -G DEB`: the command
# with its man page and completions, and the libraries with their headers,
# CMake and pkg-config files, in one package whose Depends dpkg-shlibdeps
# reads off the shared libraries the command links. The hosts' plug-ins stay
# out: each would bring its host's libraries in.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME monocolor)
set(CPACK_PACKAGE_VENDOR monocolor)
set(CPACK_PACKAGE_CONTACT "monocolor's developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "two-tone and gradient-map image filter: the command and the C++ libraries")
set(CPACK_PACKAGE_DESCRIPTION
    "monocolor recolours images as two-tone pictures or through a map of colour stops, each \
pixel's luminance picking its colour. The command reads and writes BMP, PNG, JPEG, TIFF, WebP, \
GIF, JPEG XL, HEIF and AVIF. The libraries are the filter, the values people type, the image \
files and one file's whole recolouring, for C++20.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL command filter values imageio pipeline)
set(CPACK_DEBIAN_PACKAGE_NAME monocolor)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The libraries the command opens when a file needs them are in no link that
# dpkg-shlibdeps reads: their packages are named here, as dpkg knows them.
set(opened_packages)
foreach(library IN LISTS MONOCOLOR_OPENED_LIBRARIES)
  file(REAL_PATH ${library} real)
  set(owner)
  foreach(path ${library} ${real})
    execute_process(COMMAND dpkg-query -S ${path} OUTPUT_VARIABLE found ERROR_QUIET
                    RESULT_VARIABLE status)
    if(status EQUAL 0 AND found MATCHES "^([^:,]+)")
      set(owner ${CMAKE_MATCH_1})
      break()
    endif()
  endforeach()
  if(NOT owner)
    message(WARNING "No Debian package holds ${library}: the package will not depend on it")
  else()
    list(APPEND opened_packages ${owner})
  endif()
endforeach()
list(REMOVE_DUPLICATES opened_packages)
list(JOIN opened_packages ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
include(CPack)
