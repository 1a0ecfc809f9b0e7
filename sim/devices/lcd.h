// The 240 x 320 TFT panel behind a controller with the ILI9320 register set,
// on an SPI bus (start byte 0x70 | ID << 2 | RS << 1 | RW; ID pin low).
//
// Modelled: index and data transactions, the device code in register 0,
// register read-back, the entry mode (increment directions, which address
// moves first, BGR order), the address counter and the window, GRAM writes
// and reads (the read latch answers one read late, so the first read after
// an address change is a dummy), the display-on bits, and the source and gate
// scan directions (SS, GS) that place GRAM on the glass.
//
// The panel: the glass's sub-pixels are in BGR order, so the controller's BGR
// bit gives true colours; its source lines run S720 to S1 from left to right
// in portrait, so SS = 1 gives an upright portrait image. The user holds the
// board in landscape with the portrait top on the left: the user's view is
// 320 x 240, x along the gate lines and y against the source lines.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <bitset>
#include <string>
#include <vector>

#include "core/board.h"
#include "periph/spi.h"

namespace sim {

// SpiDevice first: the bus calls the part for every frame, without a this-adjusting thunk.
class Lcd : public SpiDevice, public Device {
public:
    static constexpr unsigned kSources = 240;   // GRAM horizontal addresses
    static constexpr unsigned kGates = 320;     // GRAM vertical addresses
    static constexpr unsigned kViewWidth = kGates, kViewHeight = kSources;
    static constexpr uint16_t kDeviceCode = 0x9320;

    explicit Lcd(Board& board, uint16_t device_code = kDeviceCode);

    // Device: the panel has no memory-mapped registers; it is owned by the board only.
    const char* name() const override { return "LCD"; }
    uint32_t read(uint32_t, unsigned) override { return 0; }
    void write(uint32_t, uint32_t, unsigned) override {}

    // SpiDevice
    uint32_t exchange(const SpiFrame& frame) override;
    uint32_t exchange_at(const SpiFrame& frame, uint64_t when) override;
    void select(bool active) override;
    bool counts_clocks() const override { return false; }

    // --- what tests and the front end look at ---
    uint16_t reg(uint16_t index) const;
    uint16_t gram(unsigned h, unsigned v) const { return gram_[v * kSources + h]; }
    unsigned ac_h() const { return ac_h_; }
    unsigned ac_v() const { return ac_v_; }
    bool display_on() const { return (reg(0x07) & 3u) == 3u; }
    // RGB565 colour that the user sees at (x, y) of the landscape view; black while the display is off.
    uint16_t pixel(unsigned x, unsigned y) const;
    // The whole view, row by row, as pixel() gives it (the registers read once).
    void view(std::vector<uint16_t>& out) const;
    // Writes the user's view as an 8-bit RGB PNG; false with a message.
    bool write_png(const std::string& path, std::string& error) const;

    // Every register write except GRAM data: (index, value).
    std::function<void(uint16_t, uint16_t)> on_register_write;
    uint64_t gram_writes = 0;

private:
    enum class Phase { Start, Index, WriteData, ReadData, Ignore };
    void byte(uint8_t in, uint8_t& out);
    void write_reg(uint16_t index, uint16_t value);
    void write_gram(uint16_t value);
    uint16_t read_reg(uint16_t index);
    void advance();
    bool known(uint16_t index) const;

    Board& board_;
    const uint16_t device_code_;
    std::vector<uint16_t> gram_;
    // The register set by index (every index of the set is below 0x100): the
    // value, and whether the set has that register at all.
    static constexpr unsigned kIndexes = 0x100;
    std::array<uint16_t, kIndexes> regs_{};
    std::bitset<kIndexes> in_set_;
    unsigned ac_h_ = 0, ac_v_ = 0;
    uint16_t latch_ = 0;          // GRAM read latch
    uint16_t index_ = 0;
    bool selected_ = false;
    Phase phase_ = Phase::Ignore;
    unsigned count_ = 0;          // bytes of the transaction after the start byte
    uint16_t word_ = 0;           // word being assembled or shifted out
};

}  // namespace sim
