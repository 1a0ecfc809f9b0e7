// The LPC1768 as the board carries it: memories and every on-chip peripheral
// model mapped at its address, powered through its PCONP bit. The core
// (sim/core) holds only the NVIC; everything else of the chip is built here.
#pragma once
#include "core/board.h"

namespace sim {

class Uart;
class Ssp;
class Rtc;
class Timer;
class Pwm;
class Memory;

void build_chip(Board& board);

Uart& uart0(Board& board);
Rtc& rtc(Board& board);
Timer& timer3(Board& board);
Pwm& pwm1(Board& board);
Ssp& ssp0(Board& board);
Memory& flash(Board& board);
Memory& local_ram(Board& board);

}  // namespace sim
