// shell_state.cpp: storage for the loop and clock flags and Msgbuf.
#include "shell/shell_state.h"

unsigned char SimDspModeSwitch = 1;
unsigned char SimExit = 0;
uint32_t uc_cnt = 0;
uint32_t mc_cnt = 0;
clock_flag fl_update_disp{0};
clock_flag fl_update_mips{0};
unsigned char SimBigEndian = 0;
unsigned char SimMakeMovie = 0;
char Msgbuf[512];
uint32_t host_effects = 0;
