# windows.cmake: the tests of the Windows build (./dev.sh windows), run under
# wine. The unit test programs are cross-built with GoogleTest from Debian's
# sources (/usr/src/googletest) and each runs whole as one test (a wine start
# per test case would cost more than the cases); the files that test POSIX
# behaviour (fork, signals, terminals, links, permissions) stay in the Linux
# build. Then the programs themselves under wine (tests/windows/).
set(VANDREL_WINE /usr/lib/wine/wine64 CACHE FILEPATH "wine for the Windows build's tests")
set(WINE_RUN ${CMAKE_BINARY_DIR}/wine-run)
file(WRITE ${WINE_RUN}
  "#!/bin/sh\n"
  "# Runs a program of this build under wine, in the build's own prefix.\n"
  "export WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix WINEDEBUG=-all\n"
  "exec ${VANDREL_WINE} \"$@\"\n")
file(CHMOD ${WINE_RUN} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
     WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${WINE_RUN})

set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
add_library(GTest::gtest ALIAS gtest)

file(GLOB SUPPORT_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/support/*.cpp)
# child.cpp waits for POSIX child processes.
list(FILTER SUPPORT_SOURCES EXCLUDE REGEX ".*/(unit_main|child)\\.cpp$")
add_library(vandrel_test_support STATIC ${SUPPORT_SOURCES})
target_include_directories(vandrel_test_support PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(vandrel_test_support PUBLIC vandrel_core GTest::gtest)

# The files left to the Linux build, and why.
set(WINE_SKIP
  # FIFOs, symbolic links and descriptor flags
  io/test_floppy_transfer.cpp imgtools/test_img_make_split.cpp
  imgtools/test_img_damaged.cpp shell/test_machine_state.cpp
  # file-size limits (setrlimit) and the kept copy of hard-linked files
  io/test_image_lock.cpp
  # fork, signals and wait
  shell/test_run_signals.cpp shell/test_record.cpp host/test_lock.cpp imgtools/test_img_split_targets.cpp
  engine/test_run.cpp
)
# The cases left to the Linux build, and why.
set(WINE_SKIP_CASES
  # the Linux tree (share/vandrel beside bin/); Windows keeps the demo beside the programs
  RunDir.DataOfAnInstalledProgramAndTheBuildTreesRunDirectory
  # the kept copy of a file with other hard links (Windows replaces by name)
  ImgTest.ImageWithACutRewriteIsNotSplit)
string(REPLACE ";" ":" WINE_SKIP_CASES "${WINE_SKIP_CASES}")
foreach(sub host shell engine io imgtools)
  file(GLOB SUB_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/*.cpp)
  foreach(skip ${WINE_SKIP})
    list(REMOVE_ITEM SUB_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/${skip})
  endforeach()
  if(SUB_SOURCES)
    add_executable(test_${sub} ${SUB_SOURCES} ${CMAKE_CURRENT_SOURCE_DIR}/support/unit_main.cpp)
    target_link_libraries(test_${sub} PRIVATE vandrel_test_support vandrel_core GTest::gtest)
    add_test(NAME wine_test_${sub} COMMAND test_${sub} --gtest_filter=-${WINE_SKIP_CASES}
             WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(wine_test_${sub} PROPERTIES LABELS wine TIMEOUT 600 FIXTURES_REQUIRED wine)
  endif()
endforeach()
# The history's tests run the engine's workloads and write the disks from
# microprograms, as on Linux.
target_sources(test_shell PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/engine/workloads.cpp
               ${CMAKE_CURRENT_SOURCE_DIR}/gui/lilith_programs.cpp)

# The prefix made once before the tests (its first start takes seconds), and
# its wine server ended after them.
add_test(NAME wine_prefix COMMAND ${WINE_RUN} cmd /c exit)
set_tests_properties(wine_prefix PROPERTIES LABELS wine TIMEOUT 120 FIXTURES_SETUP wine)
add_test(NAME wine_prefix_end COMMAND sh -c "WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix /usr/lib/wine/wineserver -k; true")
set_tests_properties(wine_prefix_end PROPERTIES LABELS wine FIXTURES_CLEANUP wine)

# The programs under wine beside the Linux build's (tests/windows/).
if(TARGET vandrel AND TARGET vandrel-img)
  add_test(NAME wine_programs COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/windows/test_wine_programs.sh ${WINE_RUN}
           ${CMAKE_RUNTIME_OUTPUT_DIRECTORY} ${VANDREL_HOST_BUILD}/bin ${VANDREL_HOST_BUILD}/firmware/demo)
  set_tests_properties(wine_programs PROPERTIES LABELS wine TIMEOUT 900 FIXTURES_REQUIRED wine)
endif()

# The benchmark through the Windows build's runner (bench/shim/).
if(TARGET vandrel_bench)
  add_test(NAME wine_bench COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/windows/test_wine_bench.sh ${WINE_RUN}
           $<TARGET_FILE:vandrel_bench>)
  set_tests_properties(wine_bench PROPERTIES LABELS wine TIMEOUT 600 FIXTURES_REQUIRED wine)
endif()

# The window on a private X server (Xvfb, xdotool, ImageMagick, python3).
if(TARGET vandrel)
  add_test(NAME wine_window COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/windows/test_wine_window.sh ${WINE_RUN}
           ${CMAKE_RUNTIME_OUTPUT_DIRECTORY} ${VANDREL_HOST_BUILD}/bin ${VANDREL_HOST_BUILD}/firmware/demo)
  # Alone: beside the other wine tests its first window came late or not at all.
  set_tests_properties(wine_window PROPERTIES LABELS wine TIMEOUT 600 FIXTURES_REQUIRED wine RUN_SERIAL TRUE)
endif()

# The console on a console of its own (script's pseudo-terminal), Ctrl-C sent
# to it, and Ctrl-Break and the console's close delivered to the program as
# Windows delivers them (a thread at kernelbase's CtrlRoutine): under wine 8.0
# GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT) fails (invalid handle) for every
# process group, and closing the console window ends its processes at once,
# without the CTRL_CLOSE_EVENT a handler could take.
if(TARGET vandrel)
  add_executable(console_events ${CMAKE_CURRENT_SOURCE_DIR}/windows/console_events.cpp)
  add_test(NAME wine_console COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/windows/test_wine_console.sh ${WINE_RUN}
           ${CMAKE_RUNTIME_OUTPUT_DIRECTORY} ${VANDREL_HOST_BUILD}/bin ${VANDREL_HOST_BUILD}/firmware/demo)
  set_tests_properties(wine_console PROPERTIES LABELS wine TIMEOUT 600 FIXTURES_REQUIRED wine)
endif()

# The zip and the installer, made from this build, and the installer under wine.
if(TARGET vandrel AND TARGET vandrel-img)
  add_test(NAME wine_installer COMMAND sh -c
    "cd '${CMAKE_BINARY_DIR}' && cpack -G ZIP > packages.log && cpack -G NSIS >> packages.log && \
     cmake -E tar tf packages/${VANDREL_WIN_PACKAGE}.zip | grep -q '/demo/img/dsk_1.img$' && \
     bash '${CMAKE_CURRENT_SOURCE_DIR}/windows/test_wine_installer.sh' '${WINE_RUN}' \
       packages/${VANDREL_WIN_PACKAGE}.exe '${VANDREL_HOST_BUILD}/bin' '${VANDREL_HOST_BUILD}/firmware/demo'")
  set_tests_properties(wine_installer PROPERTIES LABELS wine TIMEOUT 900)
endif()
