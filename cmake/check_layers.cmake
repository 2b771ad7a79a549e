# check_layers.cmake: the include rule of the layers, checked at every build.
# Each source file belongs to a layer by its path, and may include only files
# of the layers it stands on; FLTK's headers only in gui/. A file that breaks
# the rule fails the build with its name and line. Included from the top
# CMakeLists.txt it adds the check to the build; run with cmake -P it checks.
#
# layer     files                                   may include
# host      host/ (the host's calls, a file per     host
#           concern)
# base      shell/ but the entry                    host base
# io        io/                                     host base io
# engine    engine/                                 host base io engine
# imgtools  imgtools/                               host base imgtools
# imgcli    imgtools/cli/ (vandrel-img)             host base imgtools imgcli
# micro     microtools/ (vandrel-masm, vandrel-dis) host base engine micro
# entry     shell/startup, clock, loops,            host base io engine imgtools
#           machine_state, machine_devices, idle,   entry
#           record, history
# gui       gui/ (the FLTK window)                  host base io engine imgtools
#                                                   gui
# console   console/ (the machine console, options) host base io engine imgtools
#                                                   entry micro console
# program   shell/main.cpp                          everything
# web       web/ (the web page's front end)         host base io engine imgtools
#                                                   entry console web
# tools     tools/ (the companion programs)         tools, of the host only its
#                                                   replace-safely helper and
#                                                   the signal functions and the
#                                                   UTF-8 command line, of the
#                                                   base the version text and
#                                                   the cartridge's geometry
cmake_policy(SET CMP0057 NEW) # if(... IN_LIST ...), also in script mode
set(LAYER_DIRS host shell io engine imgtools microtools gui tools console web)

function(layer_of path out)
  if(path MATCHES "^shell/main\\.cpp$")
    set(l program)
  elseif(path MATCHES "^shell/(startup|clock|loops|machine_state|machine_devices|idle|record|history)\\.(h|cpp)$")
    set(l entry)
  elseif(path MATCHES "^shell/")
    set(l base)
  elseif(path MATCHES "^host/")
    set(l host)
  elseif(path MATCHES "^imgtools/cli/")
    set(l imgcli)
  elseif(path MATCHES "^microtools/")
    set(l micro)
  elseif(path MATCHES "^(io|engine|imgtools|gui|tools|console|web)/")
    set(l ${CMAKE_MATCH_1})
  else()
    set(l "")
  endif()
  set(${out} "${l}" PARENT_SCOPE)
endfunction()

function(include_allowed layer inc out)
  layer_of("${inc}" target)
  set(ok FALSE)
  if(target STREQUAL "" OR layer STREQUAL "program")
    set(ok TRUE)
  elseif(layer STREQUAL "tools")
    if(target STREQUAL "tools" OR inc MATCHES "^(host/(replace_file|signals|args)|shell/(version|cartridge))\\.h$")
      set(ok TRUE)
    endif()
  else()
    set(below_host host)
    set(below_base host base)
    set(below_io host base io)
    set(below_engine host base io engine)
    set(below_imgtools host base imgtools)
    set(below_imgcli host base imgtools imgcli)
    set(below_micro host base engine micro)
    set(below_entry host base io engine imgtools entry)
    set(below_gui host base io engine imgtools gui)
    set(below_console host base io engine imgtools micro entry console)
    set(below_web host base io engine imgtools entry console web)
    if(target IN_LIST below_${layer})
      set(ok TRUE)
    endif()
  endif()
  set(${out} ${ok} PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  # cmake -DROOT=<source dir> -DSTAMP=<file to touch> -P check_layers.cmake
  set(broken 0)
  foreach(dir ${LAYER_DIRS})
    file(GLOB_RECURSE files RELATIVE ${ROOT} ${ROOT}/${dir}/*.h ${ROOT}/${dir}/*.cpp)
    foreach(f ${files})
      layer_of("${f}" layer)
      if(layer STREQUAL "")
        continue()
      endif()
      file(STRINGS ${ROOT}/${f} lines REGEX "^[ \t]*#[ \t]*include")
      foreach(line ${lines})
        if(line MATCHES "#[ \t]*include[ \t]*\"([^\"]+)\"")
          set(inc ${CMAKE_MATCH_1})
          if(NOT inc MATCHES "/")
            get_filename_component(here ${f} DIRECTORY)
            set(inc ${here}/${inc})
          endif()
          include_allowed(${layer} "${inc}" ok)
          if(NOT ok)
            layer_of("${inc}" target)
            message(SEND_ERROR "${f}: the ${layer} layer may not include \"${inc}\" (${target})")
            math(EXPR broken "${broken} + 1")
          endif()
        elseif(line MATCHES "#[ \t]*include[ \t]*<FL/" AND NOT layer STREQUAL "gui")
          message(SEND_ERROR "${f}: only gui/ may include FLTK (${line})")
          math(EXPR broken "${broken} + 1")
        endif()
      endforeach()
    endforeach()
  endforeach()
  if(broken GREATER 0)
    message(FATAL_ERROR "layer check: ${broken} include(s) across the layers")
  endif()
  file(TOUCH ${STAMP})
  return()
endif()

# In the build: the check runs whenever a source file changes, before any layer
# library is built.
set(layer_globs)
foreach(dir ${LAYER_DIRS})
  list(APPEND layer_globs ${CMAKE_SOURCE_DIR}/${dir}/*.h ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
endforeach()
file(GLOB_RECURSE LAYER_CHECK_FILES CONFIGURE_DEPENDS ${layer_globs})
set(LAYER_CHECK_STAMP ${CMAKE_BINARY_DIR}/layer_check.stamp)
add_custom_command(OUTPUT ${LAYER_CHECK_STAMP}
  COMMAND ${CMAKE_COMMAND} -DROOT=${CMAKE_SOURCE_DIR} -DSTAMP=${LAYER_CHECK_STAMP}
          -P ${CMAKE_CURRENT_LIST_DIR}/check_layers.cmake
  DEPENDS ${LAYER_CHECK_FILES} ${CMAKE_CURRENT_LIST_DIR}/check_layers.cmake
  COMMENT "Checking the include rule of the layers")
add_custom_target(layer_check ALL DEPENDS ${LAYER_CHECK_STAMP})
foreach(t vandrel_base vandrel_io vandrel_engine vandrel_imgtools vandrel_entry)
  add_dependencies(${t} layer_check)
endforeach()
