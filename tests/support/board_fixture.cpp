#include "board_fixture.h"

#include "LPC17xx.h"

void BoardTest::start_tick() {
    SYST_RVR = 99999;
    SYST_CSR = 7;
}
