// RIFF-WAVE playback command ("p").
#include "monitor.h"

void mon_play(char* /*ptr*/) {}
