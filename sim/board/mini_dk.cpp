#include "board/mini_dk.h"

#include "board/lpc1768.h"
#include "devices/audio_capture.h"
#include "devices/button.h"
#include "devices/lcd.h"
#include "devices/sdcard.h"
#include "periph/gpio.h"
#include "periph/ssp.h"

namespace sim::mini_dk {

void build(Board& board, const Parts& parts) {
    build_chip(board);
    if (parts.display) mount_display(board);
    if (parts.button) mount_button(board);
}

Lcd& mount_display(Board& board, uint16_t device_code) {
    Lcd& lcd = board.own(std::make_unique<Lcd>(board, device_code));
    ssp0(board).attach(lcd, kDisplayBus);
    return lcd;
}

Lcd& mount_display(Board& board) { return mount_display(board, Lcd::kDeviceCode); }

Button& mount_button(Board& board) {
    return board.own(
        std::make_unique<Button>(board, Button::Wiring{kButton.port, kButton.pin, kButtonEint, kButtonEintFunction}));
}

std::unique_ptr<AudioCapture> make_sound_capture(Board& board) {
    return std::make_unique<AudioCapture>(board, timer3(board), pwm1(board),
                                          AudioCapture::Outputs{kSoundPort, kSoundPwmFunction});
}

void wire_card_detect(Board& board, SdCard& card) {
    Gpio& gpio = board.gpio();
    card.on_socket = [&gpio](bool inserted) {
        if (inserted) gpio.drive(kCardDetect.port, kCardDetect.pin, false);
        else gpio.release(kCardDetect.port, kCardDetect.pin);  // the pull-up reads "empty"
    };
    card.on_socket(card.inserted());
}

SdCard& attach_card(Board& board, std::unique_ptr<SdCard> card) {
    SdCard& c = board.own(std::move(card));
    wire_card_detect(board, c);
    ssp0(board).attach(c, kCardBus);
    return c;
}

}  // namespace sim::mini_dk
