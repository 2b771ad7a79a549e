# windows_resources.cmake: the resources of vandrel.exe (windres): the icon,
# id 1, as a .ico of six sizes put together by ImageMagick from the host
# build's icons (make_icon draws each size, crisp), and the version block.
# Sets VANDREL_WIN_RC and VANDREL_WIN_ICO.
enable_language(RC)
find_program(MAGICK_CONVERT convert REQUIRED)
set(VANDREL_WIN_ICO ${CMAKE_BINARY_DIR}/packaging/vandrel.ico)
set(host_icons)
foreach(size 16 24 32 48 64 256)
  set(png ${VANDREL_HOST_BUILD}/icons/hicolor/${size}x${size}/apps/vandrel.png)
  if(NOT EXISTS ${png})
    message(FATAL_ERROR "the Windows build takes its icon from the host build's ${png} (its icon target)")
  endif()
  list(APPEND host_icons ${png})
endforeach()
add_custom_command(OUTPUT ${VANDREL_WIN_ICO}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
  COMMAND ${MAGICK_CONVERT} ${host_icons} ${VANDREL_WIN_ICO}
  DEPENDS ${host_icons}
  COMMENT "The icon of vandrel.exe, in six sizes")
add_custom_target(win_icon DEPENDS ${VANDREL_WIN_ICO})
file(STRINGS ${CMAKE_SOURCE_DIR}/shell/version.h win_version_line REGEX "define VANDREL_VERSION_NUMBER")
string(REGEX MATCH "[0-9][0-9.]*" win_version "${win_version_line}")
string(REPLACE "." "," win_version_commas "${win_version}")
set(VANDREL_WIN_RC ${CMAKE_BINARY_DIR}/packaging/vandrel.rc)
file(WRITE ${VANDREL_WIN_RC}.in
"1 ICON \"${VANDREL_WIN_ICO}\"
1 VERSIONINFO
FILEVERSION ${win_version_commas},0
PRODUCTVERSION ${win_version_commas},0
BEGIN
  BLOCK \"StringFileInfo\"
  BEGIN
    BLOCK \"040904b0\"
    BEGIN
      VALUE \"FileDescription\", \"Vandrel, an emulator of the Lilith workstation\"
      VALUE \"ProductName\", \"Vandrel\"
      VALUE \"FileVersion\", \"${win_version}\"
      VALUE \"ProductVersion\", \"${win_version}\"
    END
  END
  BLOCK \"VarFileInfo\"
  BEGIN
    VALUE \"Translation\", 0x409, 1200
  END
END
")
configure_file(${VANDREL_WIN_RC}.in ${VANDREL_WIN_RC} COPYONLY)
set_source_files_properties(${VANDREL_WIN_RC} PROPERTIES OBJECT_DEPENDS ${VANDREL_WIN_ICO})
