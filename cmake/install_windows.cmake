# install_windows.cmake: the Windows build's tree, as the zip (cpack -G ZIP)
# and the installer (cpack -G NSIS, Debian's makensis) hold it:
#   vandrel.exe, vandrel-img.exe, vandrel-masm.exe, vandrel-dis.exe,
#   vandrel-bcasm.exe, framefold.exe   the programs, static: nothing else needed
#   demo/                              the demo firmware, copied into
#                                      %LOCALAPPDATA%\Vandrel at the first start
#   docs/, README.md, copyright, vandrel.ico
# portwright and trackhound drive a parallel port through Linux's ioperm and
# are not built for Windows. The installer adds a Start-menu entry and an
# uninstaller, which removes what it installed and leaves the user's run
# directory alone; both take /S for a silent run.

# The demo lies beside the programs (shell/run_dir.cpp).
set_property(SOURCE ${CMAKE_SOURCE_DIR}/shell/run_dir.cpp APPEND PROPERTY COMPILE_DEFINITIONS VANDREL_DATA_REL=".")

set(VANDREL_INSTALLED_PROGRAMS)
foreach(p vandrel vandrel-img vandrel-masm vandrel-dis vandrel-bcasm framefold)
  if(TARGET ${p})
    list(APPEND VANDREL_INSTALLED_PROGRAMS ${p})
  endif()
endforeach()
install(TARGETS ${VANDREL_INSTALLED_PROGRAMS} RUNTIME DESTINATION .)
if(VANDREL_DEMO_DIR)
  install(DIRECTORY ${VANDREL_DEMO_DIR}/ DESTINATION demo)
endif()
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/packaging/copyright ${VANDREL_WIN_ICO}
  DESTINATION .)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/ DESTINATION docs PATTERN man EXCLUDE)

add_custom_target(installable)
add_dependencies(installable ${VANDREL_INSTALLED_PROGRAMS} win_icon)
if(TARGET firmware)
  add_dependencies(installable firmware)
endif()

file(STRINGS ${CMAKE_SOURCE_DIR}/shell/version.h version_line REGEX "define VANDREL_VERSION_NUMBER")
string(REGEX MATCH "[0-9][0-9.]*" VANDREL_PACKAGE_VERSION "${version_line}")
set(CPACK_GENERATOR ZIP NSIS)
set(CPACK_PACKAGE_NAME vandrel)
set(CPACK_PACKAGE_VERSION ${VANDREL_PACKAGE_VERSION})
set(CPACK_PACKAGE_VENDOR "the Vandrel developers")
set(VANDREL_WIN_PACKAGE vandrel-${VANDREL_PACKAGE_VERSION}-win64)
set(CPACK_PACKAGE_FILE_NAME ${VANDREL_WIN_PACKAGE})
set(CPACK_OUTPUT_FILE_PREFIX packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "register-level emulator of the Lilith workstation")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_BINARY_DIR}/packaging/copyright.txt)
configure_file(${CMAKE_SOURCE_DIR}/packaging/copyright ${CPACK_RESOURCE_FILE_LICENSE} COPYONLY)
set(CPACK_PACKAGE_INSTALL_DIRECTORY Vandrel)
set(CPACK_PACKAGE_EXECUTABLES vandrel Vandrel)
set(CPACK_NSIS_EXECUTABLES_DIRECTORY .)
set(CPACK_NSIS_PACKAGE_NAME Vandrel)
set(CPACK_NSIS_DISPLAY_NAME "Vandrel ${VANDREL_PACKAGE_VERSION}")
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_NSIS_MUI_ICON ${VANDREL_WIN_ICO})
set(CPACK_NSIS_MUI_UNIICON ${VANDREL_WIN_ICO})
set(CPACK_NSIS_INSTALLED_ICON_NAME vandrel.exe)
set(CPACK_NSIS_MODIFY_PATH OFF)
# A 64-bit installer (the programs are 64-bit, and so is the wine of the tests).
set(CPACK_NSIS_DEFINES "Target amd64-unicode")
include(CPack)
