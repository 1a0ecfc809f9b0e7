// Disk and buffer commands ("d...", "b...").
#include "monitor.h"

void mon_disk(char* /*ptr*/) {}

void mon_buffer(char* /*ptr*/) {}
