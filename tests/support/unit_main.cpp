// unit_main.cpp: the main of every unit-test program: the recording window
// functions installed, then GoogleTest.
#include <gtest/gtest.h>

#include "support/host_ui_double.h"

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  install_recording_ui();
  return RUN_ALL_TESTS();
}
