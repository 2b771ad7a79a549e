# install.cmake: what `cmake --install` puts under the prefix, and the Debian
# package (`cpack -G DEB`) made of the same tree. Included at the end of the top
# CMakeLists.txt, when every program's target exists.
#   bin/                                   the programs (no tests, no benchmarks)
#   share/vandrel/demo/                    the demo firmware as built: mcode/,
#                                          img/dsk_1.img, floppy/, demo.cmd
#   share/man/man1/                        a manual page for each program
#   share/doc/vandrel/                     README, docs, copyright, changelog
#   share/applications/, share/icons/      the desktop entry and its icon (every
#                                          hicolor size)
#   share/bash-completion/completions/     completion of the programs' options
# The programs find share/vandrel from their own bin/ (shell/run_dir.cpp), so
# the tree works from any prefix.
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/install_windows.cmake)
  return()
endif()
include(GNUInstallDirs)

# The data directory relative to the programs' directory, built into the one
# file that looks for it.
file(RELATIVE_PATH VANDREL_DATA_REL ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_DATADIR}/vandrel)
set_property(SOURCE ${CMAKE_SOURCE_DIR}/shell/run_dir.cpp APPEND PROPERTY
  COMPILE_DEFINITIONS VANDREL_DATA_REL="${VANDREL_DATA_REL}")

set(VANDREL_PROGRAMS vandrel vandrel-img vandrel-masm vandrel-dis vandrel-bcasm
    portwright trackhound framefold)
set(VANDREL_INSTALLED_PROGRAMS)
foreach(p ${VANDREL_PROGRAMS})
  if(TARGET ${p})
    list(APPEND VANDREL_INSTALLED_PROGRAMS ${p})
  endif()
endforeach()
install(TARGETS ${VANDREL_INSTALLED_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

if(VANDREL_DEMO_DIR)
  install(DIRECTORY ${VANDREL_DEMO_DIR}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/vandrel/demo)
endif()

# The manual pages (docs/man/NAME.1, roff), gzipped as Debian keeps them.
find_program(GZIP_PROGRAM gzip REQUIRED)
set(VANDREL_MAN_OUT)
foreach(p ${VANDREL_INSTALLED_PROGRAMS})
  set(page ${CMAKE_SOURCE_DIR}/docs/man/${p}.1)
  set(out ${CMAKE_BINARY_DIR}/man/${p}.1.gz)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND ${GZIP_PROGRAM} -9nc ${page} > ${out}
    DEPENDS ${page} VERBATIM)
  list(APPEND VANDREL_MAN_OUT ${out})
endforeach()
set(changelog_gz ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(OUTPUT ${changelog_gz}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
  COMMAND ${GZIP_PROGRAM} -9nc ${CMAKE_SOURCE_DIR}/packaging/changelog > ${changelog_gz}
  DEPENDS ${CMAKE_SOURCE_DIR}/packaging/changelog VERBATIM)
add_custom_target(install_files ALL DEPENDS ${VANDREL_MAN_OUT} ${changelog_gz})
install(FILES ${VANDREL_MAN_OUT} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/packaging/copyright ${changelog_gz}
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}
  PATTERN man EXCLUDE)

# The desktop entry and its icon in every size of the hicolor theme, drawn
# by make_icon (gui/icon/icon_art.cpp, the art the window sets on itself). A
# cross build takes them from its host build (cmake/windows_resources.cmake).
if(TARGET vandrel AND NOT CMAKE_CROSSCOMPILING)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/vandrel.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  add_executable(make_icon ${CMAKE_SOURCE_DIR}/gui/icon/make_icon.cpp ${CMAKE_SOURCE_DIR}/gui/icon/icon_art.cpp)
  target_include_directories(make_icon PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(make_icon PRIVATE PNG::PNG)
  # The build's own tools stay out of bin/, beside the programs users run.
  set_target_properties(make_icon PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools-bin)
  set(VANDREL_ICON_SIZES 16 22 24 32 48 64 128 256)
  set(icons)
  foreach(size ${VANDREL_ICON_SIZES})
    set(dir ${CMAKE_BINARY_DIR}/icons/hicolor/${size}x${size}/apps)
    add_custom_command(OUTPUT ${dir}/vandrel.png
      COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
      COMMAND make_icon ${size} ${dir}/vandrel.png
      DEPENDS make_icon)
    list(APPEND icons ${dir}/vandrel.png)
    install(FILES ${dir}/vandrel.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
  endforeach()
  # The largest also as packaging/vandrel.png, where the Windows build takes
  # its .ico from (each size is in icons/hicolor/ as well).
  set(icon ${CMAKE_BINARY_DIR}/packaging/vandrel.png)
  add_custom_command(OUTPUT ${icon}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
    COMMAND make_icon 256 ${icon}
    DEPENDS make_icon)
  add_custom_target(icon ALL DEPENDS ${icons} ${icon})
endif()

foreach(p ${VANDREL_INSTALLED_PROGRAMS})
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/vandrel.bash-completion
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ${p})
endforeach()

# Everything the install rules above take from the build, so that a build of
# this one target (./dev.sh run builds it) can always be installed.
add_custom_target(installable)
add_dependencies(installable ${VANDREL_INSTALLED_PROGRAMS} install_files)
foreach(t firmware icon)
  if(TARGET ${t})
    add_dependencies(installable ${t})
  endif()
endforeach()

# The Debian package: vandrel_VERSION_ARCH.deb with /usr as its prefix, the
# libraries' packages found by dpkg-shlibdeps.
file(STRINGS ${CMAKE_SOURCE_DIR}/shell/version.h version_line REGEX "define VANDREL_VERSION_NUMBER")
string(REGEX MATCH "[0-9][0-9.]*" VANDREL_PACKAGE_VERSION "${version_line}")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vandrel)
set(CPACK_PACKAGE_VERSION ${VANDREL_PACKAGE_VERSION})
set(CPACK_PACKAGE_VENDOR "the Vandrel developers")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "register-level emulator of the Lilith workstation")
set(CPACK_PACKAGE_DESCRIPTION
  "Vandrel emulates the Lilith, the 16-bit microprogrammed workstation of the\n"
  "early 1980s built from Am2901 bit-slice parts, at the level of its registers:\n"
  "it runs the machine's own microcode from its PROM images, with the display,\n"
  "keyboard, mouse, cartridge and second disk, and a virtual floppy. The package\n"
  "carries a demo firmware of Vandrel's own, the disk image tools (vandrel-img),\n"
  "the microcode assembler and disassembler, and three companion programs for\n"
  "real hardware: portwright, trackhound and framefold.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Vandrel developers <vandrel@example.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION otherosfs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
