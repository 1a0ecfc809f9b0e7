// Volume, directory and file commands ("f...").
#include "monitor.h"

void mon_file(char* /*ptr*/) {}
