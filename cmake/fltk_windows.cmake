# fltk_windows.cmake: FLTK for the Windows build. Debian has no FLTK for
# MinGW-w64, so the build folder unpacks the vendored release
# (../shared/vendor/fltk-1.3.8-source.tar.gz beside the project), builds it once
# with the same toolchain and installs it into <build>/fltk/install. Its bundled
# libpng and zlib serve the screenshots and state files too. Sets FLTK_WIN_CXXFLAGS
# and FLTK_WIN_LIBS for gui/, and the targets PNG::PNG and ZLIB::ZLIB.
set(VANDREL_FLTK_SOURCE ${CMAKE_SOURCE_DIR}/../shared/vendor/fltk-1.3.8-source.tar.gz CACHE FILEPATH
    "the FLTK 1.3.8 source archive for the Windows build")
set(fltk_dir ${CMAKE_BINARY_DIR}/fltk)
set(fltk_inst ${fltk_dir}/install)
if(NOT EXISTS ${fltk_inst}/lib/libfltk.a)
  if(NOT EXISTS ${VANDREL_FLTK_SOURCE})
    message(FATAL_ERROR "the Windows build needs FLTK's source: ${VANDREL_FLTK_SOURCE} is missing")
  endif()
  message(STATUS "Building FLTK for Windows from ${VANDREL_FLTK_SOURCE} (once per build folder)")
  file(REMOVE_RECURSE ${fltk_dir})
  file(MAKE_DIRECTORY ${fltk_dir})
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar xzf ${VANDREL_FLTK_SOURCE}
                  WORKING_DIRECTORY ${fltk_dir} RESULT_VARIABLE rc)
  if(rc EQUAL 0)
    execute_process(COMMAND ${CMAKE_COMMAND} -S ${fltk_dir}/fltk-1.3.8 -B ${fltk_dir}/build
      -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE} -DCMAKE_BUILD_TYPE=Release
      -DCMAKE_INSTALL_PREFIX=${fltk_inst}
      -DOPTION_USE_SYSTEM_LIBPNG=OFF -DOPTION_USE_SYSTEM_ZLIB=OFF -DOPTION_USE_SYSTEM_LIBJPEG=OFF
      -DFLTK_BUILD_TEST=OFF -DFLTK_BUILD_EXAMPLES=OFF
      OUTPUT_FILE ${fltk_dir}/configure.log ERROR_FILE ${fltk_dir}/configure.log RESULT_VARIABLE rc)
  endif()
  if(rc EQUAL 0)
    include(ProcessorCount)
    ProcessorCount(n)
    if(DEFINED ENV{JOBS})
      set(n $ENV{JOBS})
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} --build ${fltk_dir}/build -j ${n} --target install
      OUTPUT_FILE ${fltk_dir}/build.log ERROR_FILE ${fltk_dir}/build.log RESULT_VARIABLE rc)
  endif()
  if(NOT rc EQUAL 0 OR NOT EXISTS ${fltk_inst}/lib/libfltk.a)
    message(FATAL_ERROR "FLTK for Windows did not build (logs in ${fltk_dir})")
  endif()
endif()

add_library(ZLIB::ZLIB STATIC IMPORTED)
set_target_properties(ZLIB::ZLIB PROPERTIES IMPORTED_LOCATION ${fltk_inst}/lib/libfltk_z.a
  INTERFACE_INCLUDE_DIRECTORIES ${fltk_inst}/include/FL/images)
add_library(PNG::PNG STATIC IMPORTED)
set_target_properties(PNG::PNG PROPERTIES IMPORTED_LOCATION ${fltk_inst}/lib/libfltk_png.a
  INTERFACE_INCLUDE_DIRECTORIES ${fltk_inst}/include/FL/images INTERFACE_LINK_LIBRARIES ZLIB::ZLIB)
# FLTK 1.3's headers choose the platform by WIN32, which g++ leaves undefined
# in strict C++17.
set(FLTK_WIN_CXXFLAGS -isystem ${fltk_inst}/include -DWIN32)
set(FLTK_WIN_LIBS ${fltk_inst}/lib/libfltk.a -lole32 -luuid -lcomctl32 -lgdi32 -lws2_32 -lwinspool
    -lcomdlg32)
