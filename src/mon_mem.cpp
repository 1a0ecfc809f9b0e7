// Memory and clock commands ("m...", "t").
#include "monitor.h"

void mon_memory(char* /*ptr*/) {}

void mon_time(char* /*ptr*/) {}
