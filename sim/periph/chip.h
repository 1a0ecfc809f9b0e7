// The LPC1768 as the board carries it: memories and every on-chip peripheral
// model mapped at its address, powered through its PCONP bit.
#pragma once
#include "core/board.h"

namespace sim {

class Uart;
class Rtc;
class Timer;
class Pwm;
class Memory;

void build_chip(Board& board);

Uart& uart0(Board& board);
Rtc& rtc(Board& board);
Timer& timer3(Board& board);
Pwm& pwm1(Board& board);
Memory& flash(Board& board);
Memory& local_ram(Board& board);

}  // namespace sim
