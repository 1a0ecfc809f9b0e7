// The LPC1768-Mini-DK: the chip, then each part with the pins it is wired to.
// Every front end, test fixture, benchmark and fuzz target builds its board
// here, so a part's wiring is written once.
//
//   part             pins
//   card socket      SSP0: SCK0 P1.20, MISO0 P1.23, MOSI0 P1.24 (function 3),
//                    select P1.21 (GPIO), detect switch P1.25 (low while a card is in)
//   display          SSP0: SCK0 P0.15, MISO0 P0.17, MOSI0 P0.18 (function 2), select P0.16
//   LEDs             P3.25, P3.26; heartbeat P0.22
//   push-button      P2.10, to EINT0 when the pin carries function 1
//   sound outputs    P2.0..P2.3 = PWM1.1..PWM1.4 (function 1): left P2.0 - P2.1, right P2.2 - P2.3
#pragma once
#include <cstdint>
#include <memory>

#include "core/board.h"
#include "periph/spi.h"

namespace sim {

class AudioCapture;
class Button;
class Lcd;
class SdCard;

namespace mini_dk {

struct Pin {
    unsigned port, pin;
};

constexpr unsigned kCardSspFunction = 3;
constexpr SpiWiring kCardBus{{1, 20, kCardSspFunction}, {1, 23, kCardSspFunction}, {1, 24, kCardSspFunction}, 1, 21};
constexpr Pin kCardDetect{1, 25};

constexpr unsigned kDisplaySspFunction = 2;
constexpr SpiWiring kDisplayBus{
    {0, 15, kDisplaySspFunction}, {0, 17, kDisplaySspFunction}, {0, 18, kDisplaySspFunction}, 0, 16};

constexpr Pin kLed1{3, 25}, kLed2{3, 26}, kHeartbeat{0, 22};

constexpr Pin kButton{2, 10};
constexpr unsigned kButtonEint = 0;          // EINT0
constexpr unsigned kButtonEintFunction = 1;  // P2.10 function 1

constexpr unsigned kSoundPort = 2;           // P2.0..P2.3
constexpr unsigned kSoundPwmFunction = 1;    // P2.n function 1 = PWM1.(n+1)

// The parts that are soldered on, besides the chip. Tests of one driver leave
// the others off; the front end mounts them all.
struct Parts {
    bool display = false;
    bool button = false;
};

// The chip, then the parts asked for.
void build(Board& board, const Parts& parts = {});

// The display controller on its SSP0 pins (device code: what the controller answers).
Lcd& mount_display(Board& board, uint16_t device_code);
Lcd& mount_display(Board& board);
Button& mount_button(Board& board);
// The sound capture behind the output filter; lives as long as the board runs.
std::unique_ptr<AudioCapture> make_sound_capture(Board& board);

// A card into the socket: the board owns it, it hears SSP0 through the card's
// pins and its presence drives the detect switch.
SdCard& attach_card(Board& board, std::unique_ptr<SdCard> card);
// Only the detect switch, for a card that a test drives without the bus.
void wire_card_detect(Board& board, SdCard& card);

}  // namespace mini_dk
}  // namespace sim
