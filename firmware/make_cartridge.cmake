# make_cartridge.cmake: the build's step that makes the demo cartridge with
# vandrel-img make, its log and messages in one file (vandrel-img.out) instead
# of the build's output: the empty dump files make vandrel-img report
# "incorrect size read." for their areas, which keep the formatting pattern as
# meant. The messages are shown when vandrel-img fails.
#   cmake -DVANDREL_IMG=PROGRAM -DSRC=DIR -DIMAGE=FILE -DLOG=FILE -P make_cartridge.cmake
execute_process(COMMAND ${VANDREL_IMG} make ${SRC} ${IMAGE} --fixlf
  OUTPUT_FILE ${LOG} ERROR_FILE ${LOG} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  file(READ ${LOG} text)
  message(FATAL_ERROR "vandrel-img make ${SRC} ${IMAGE} failed (${rc}):\n${text}")
endif()
