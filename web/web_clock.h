// web_clock.h: the page's 50 Hz clock (web_clock.cpp), driven by its frames.
#pragma once

// The page's clock reads now_ms (milliseconds): raises the flags of every
// 20 ms tick since the last call. After a gap of more than 200 ms (a hidden
// tab) it starts afresh instead.
void web_clock_at(double now_ms);
// The next call starts afresh (after a pause).
void web_clock_restart();
