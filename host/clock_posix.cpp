// clock_posix.cpp: the clock thread's sleep on POSIX hosts.
#include "host/clock.h"

#include <chrono>
#include <thread>

void host_sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
