# The libraries as installed: each its archive, headers, CMake targets and
# pkg-config file, in a component of its name. The package config loads
# whichever are installed, finding again what they link.
include(CMakePackageConfigHelpers)
find_package(Threads REQUIRED)
set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/monocolor)
set(pkgconfig_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The pkg-config files find the prefix from where they lie, so that the tree
# may be installed anywhere (cmake --install --prefix).
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(pc_prefix "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH pc_up /prefix/${pkgconfig_dir} /prefix)
  string(REGEX REPLACE "/$" "" pc_up "${pc_up}")
  set(pc_prefix "\${pcfiledir}/${pc_up}")
endif()
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(pc_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(pc_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()

# HEADERS: the public headers, under the library's include/ (monocolor/...);
# the others are the library's own and stay out of the installed tree.
function(monocolor_install_library target component description)
  cmake_parse_arguments(PARSE_ARGV 3 arg "" "" "HEADERS;REQUIRES;REQUIRES_PRIVATE;LIBS_PRIVATE")
  # Consumers may link the archive into shared objects of their own.
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  install(TARGETS ${target} EXPORT monocolor-${component}
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${component})
  get_target_property(source_dir ${target} SOURCE_DIR)
  foreach(header IN LISTS arg_HEADERS)
    get_filename_component(header_dir ${header} DIRECTORY)
    install(FILES ${source_dir}/include/${header}
            DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${header_dir} COMPONENT ${component})
  endforeach()
  install(EXPORT monocolor-${component} NAMESPACE monocolor:: DESTINATION ${package_dir}
          FILE monocolor-${component}-targets.cmake COMPONENT ${component})

  list(JOIN arg_REQUIRES " " requires)
  list(JOIN arg_REQUIRES_PRIVATE " " requires_private)
  list(JOIN arg_LIBS_PRIVATE " " libs_private)
  set(pc ${PROJECT_BINARY_DIR}/pkgconfig/monocolor-${component}.pc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/monocolor.pc.in ${pc}.in @ONLY)
  file(GENERATE OUTPUT ${pc} INPUT ${pc}.in)
  install(FILES ${pc} DESTINATION ${pkgconfig_dir} COMPONENT ${component})
endfunction()

set(filter_pc "monocolor-filter = ${PROJECT_VERSION}")
monocolor_install_library(monocolor_filter filter "Two-tone filter for 8-bit images in memory"
                          HEADERS monocolor/dib_pixels.h monocolor/executor.h
                                  monocolor/pixel_layout.h monocolor/rgb.h
                                  monocolor/tone_map.h monocolor/two_tone_16.h
                                  monocolor/two_tone_image.h monocolor/two_tone_pass.h
                                  monocolor/two_tone_row.h
                          LIBS_PRIVATE ${CMAKE_THREAD_LIBS_INIT})
monocolor_install_library(monocolor_values values
                          "Colours, precisions and maps as people write them, for the two-tone filter"
                          HEADERS monocolor/gradient_files.h monocolor/gradients.h
                                  monocolor/options.h monocolor/presets.h monocolor/user_values.h
                          REQUIRES ${filter_pc})

if(TARGET monocolor_imageio)
  # The modules of what it links, from the lists imageio/CMakeLists.txt keeps.
  set(imageio_modules)
  foreach(entry IN LISTS MONOCOLOR_IMAGEIO_PKG_MODULES MONOCOLOR_IMAGEIO_PACKAGES)
    string(REGEX REPLACE "^[^:]*:" "" modules "${entry}")
    string(REPLACE "," ";" modules "${modules}")
    list(APPEND imageio_modules ${modules})
  endforeach()
  set(imageio_libs)
  if("Threads:" IN_LIST MONOCOLOR_IMAGEIO_PACKAGES)
    set(imageio_libs ${CMAKE_THREAD_LIBS_INIT})
  endif()
  list(APPEND imageio_libs ${MONOCOLOR_IMAGEIO_PLAIN_LIBS})
  monocolor_install_library(monocolor_imageio imageio
                            "Image files and their metadata, read and written for the two-tone filter"
                            # The codecs' own headers (bmp.h, png.h, ...) are the
                            # library's: image_file.h reaches every format.
                            HEADERS monocolor/imageio/buffers.h monocolor/imageio/clut.h
                                    monocolor/imageio/colour_space.h
                                    monocolor/imageio/image.h monocolor/imageio/image_file.h
                                    monocolor/imageio/metadata.h monocolor/imageio/raster.h
                                    monocolor/imageio/resize.h monocolor/imageio/row_feed.h
                            REQUIRES ${filter_pc} REQUIRES_PRIVATE ${imageio_modules}
                            LIBS_PRIVATE ${imageio_libs})
endif()

if(TARGET monocolor_pipeline)
  monocolor_install_library(monocolor_pipeline pipeline
                            "One file recoloured as the monocolor command does it"
                            HEADERS monocolor/pipeline/kept_buffers.h monocolor/pipeline/place.h
                                    monocolor/pipeline/recolour.h
                            REQUIRES "monocolor-imageio = ${PROJECT_VERSION}"
                                     "monocolor-values = ${PROJECT_VERSION}")
endif()

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/monocolorConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/monocolorConfig.cmake
                              INSTALL_DESTINATION ${package_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/monocolorConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/monocolorConfig.cmake
              ${PROJECT_BINARY_DIR}/monocolorConfigVersion.cmake
        DESTINATION ${package_dir} COMPONENT filter)
