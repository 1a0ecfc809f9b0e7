// SSP0/SSP1 as the LPC17xx user manual describes them: 8-frame transmit and
// receive FIFOs, frames of 4 to 16 bits, a bit rate of
// PCLK / (CPSDVSR x (SCR + 1)), master mode with the SPI frame format, the
// status, raw and masked interrupt registers, and loop-back.
//
// Frames are not clocked bit by bit, nor one event each: a frame gets its
// completion time when the shifter takes it, and the frames whose time has
// come are handed to the selected part at the next register access (or chip
// select change). Only while an interrupt is unmasked does the model schedule
// an event, at the next frame completion or receive time-out.
#pragma once
#include <cstdint>
#include <vector>

#include "core/board.h"
#include "lpc17xx_map.h"
#include "periph/spi.h"

namespace sim {

class PinObserver;

class Ssp : public RegisterDevice {
public:
    static constexpr unsigned kFifo = 8;
    // SR bits
    static constexpr uint32_t TFE = 1u << 0, TNF = 1u << 1, RNE = 1u << 2, RFF = 1u << 3, BSY = 1u << 4;
    // RIS / MIS / IMSC bits
    static constexpr uint32_t ROR = 1u << 0, RT = 1u << 1, RX = 1u << 2, TX = 1u << 3;

    Ssp(Board& board, const LpcBlock& block);
    // Word accesses of DR and SR, the ones every frame of a transfer makes,
    // skip the table's call; everything else goes through the table.
    uint32_t read(uint32_t offset, unsigned width) override;
    void write(uint32_t offset, uint32_t value, unsigned width) override;
    void reset() override;

    // A part on this bus. It hears frames while its SCK, MISO and MOSI pins
    // carry the SSP function and its chip select reads low; while only its
    // chip select is high it is told of the clock cycles.
    void attach(SpiDevice& part, const SpiWiring& wiring);
    void detach(SpiDevice& part);

    // Duration of one bit, or kNever while the prescaler is invalid.
    Time bit_time() const;
    // Frames queued or shifting (after delivering those that are done by now).
    bool busy();
    uint64_t frames_done() const { return frames_done_; }
    // Start of the earliest frame not yet delivered (a pin watcher hears of no
    // frame starting before it any more), or kNever when none waits.
    Time unreported_from() const;
    // SR changes only when a frame starts or ends.
    Time stable_until(uint32_t offset) override;

private:
    struct Part {
        SpiDevice* dev;
        SpiWiring wiring;
    };
    // A part that hears the frames, as look_at_wiring() last found the pins:
    // routed, and selected or counting the clocks it misses.
    struct Listener {
        SpiDevice* dev;
        bool selected;
    };
    struct Queued {
        uint16_t data;
        Time written;
    };
    // What CR0, CPSR and the peripheral clock make of the next frame; derived
    // again when the clock's generation differs (0 after a write to CR0 or CPSR).
    struct FrameSetup {
        uint64_t clock_generation = 0;
        Time bit = kNever, length = kNever;   // bit time, and bits x bit time
        SpiFrame frame{0, 8, false, false};   // a frame of this setup, but for its data
        uint32_t mask = 0xFF;                  // the bits of a frame's data
        unsigned bytes = 1;                    // bytes a frame counts for (spi_bytes)
        unsigned window_bytes = 0;             // bytes a part's window takes a frame for; 0: a frame it cannot
        uint64_t serial = 0;                   // counts the derivations: which setup the fields above are
    };

    const FrameSetup& setup() const;
    void derive_setup() const;
    Time compute_bit_time() const;
    bool runnable() const;
    // Hand over the frames done by now. Inline, for the many accesses of a
    // transfer that come while the frame in flight is still shifting: until
    // horizon_ nothing can end or start.
    void catch_up(Time now) {
        if (now >= horizon_) run_frames(now);
    }
    uint32_t run_frames(Time now);   // returns SR after them
    void note_receive_timeout(Time now);   // RT: data waiting, no FIFO activity for 32 bit times
    void begin_frame(uint16_t data, Time start, const FrameSetup& s);
    void finish_frame();
    uint32_t exchange_with_sole();
    // The frame to every listener but the sole one, which finish_frame() calls itself.
    uint32_t deliver(const SpiFrame& frame, Time when);
    // Out of line: a frame's common path keeps no room on the stack for the report.
    // The frame shifted out is shift_'s: no register holds it across the exchange.
    [[gnu::noinline]] void report_frame(PinObserver& o, uint32_t miso) const;
    // Which parts' pins carry the SSP function and which chip selects are low:
    // looked at again only when the pin settings change or a part's chip select
    // moves (every level change of a GPIO pin reaches the SSP's listeners).
    void look_at_wiring();
    void find_listeners();
    bool routed(const Part& p) const;
    bool selected(const Part& p) const;
    void note_setting_change();
    uint32_t raw_status() const;
    uint32_t status();   // SR
    void update_irq();
    void clear_all();

    // DR as most transfers read and write it (no frame due, no interrupt unmasked),
    // and the general case, kept out of line so that the common one needs no stack frame.
    uint32_t read_dr();
    void write_dr(uint32_t v);
    [[gnu::noinline]] uint32_t read_dr_at(Time now);
    [[gnu::noinline]] void write_dr_at(uint32_t v, Time now);
    [[gnu::noinline]] void write_table(uint32_t offset, uint32_t value, unsigned width);   // any other write
    bool start_at_once(uint32_t v, Time now);
    [[gnu::noinline]] Time sr_stable_until(Time now);   // stable_until(SR) in general
    void write_cr0(uint32_t v);
    void write_cr1(uint32_t v);
    void warn(const char* what) const;   // a warning named after this SSP

    const char* name_;
    const LpcBlock& block_;
    Counters& counts_;   // the board's: spi_bytes is added to at every frame, with nothing to settle
    std::vector<Part> parts_;
    std::vector<Listener> listeners_;
    SpiDevice* sole_ = nullptr;   // the one listener, selected; null when there are none or more

    uint32_t cr0_ = 0, cr1_ = 0, cpsr_ = 0, imsc_ = 0, dmacr_ = 0;
    // A FIFO of the hardware's depth, without allocation: the status reads of every poll look at it.
    template <typename T>
    class Fifo {
    public:
        bool empty() const { return count_ == 0; }
        unsigned size() const { return count_; }
        const T& front() const { return items_[first_]; }
        void pop_front() { first_ = (first_ + 1) % kFifo; --count_; }
        void push_back(const T& v) { items_[(first_ + count_++) % kFifo] = v; }
        void clear() { first_ = count_ = 0; }

    private:
        T items_[kFifo] = {};
        unsigned first_ = 0, count_ = 0;
    };
    Fifo<Queued> tx_;
    Fifo<uint16_t> rx_;
    bool ror_ = false, rt_ = false;

    bool shifting_ = false;
    SpiFrame shift_{0, 8, false, false};   // the frame shifting (or the last), its data masked
    uint32_t shift_mask_ = 0xFF;
    unsigned shift_bytes_ = 1;
    unsigned shift_window_bytes_ = 0;
    uint64_t shift_serial_ = 0;   // the setup those four were copied from (FrameSetup::serial)
    Time shift_start_ = 0, shift_end_ = 0;
    Time free_at_ = 0;        // earliest start of the next frame
    Time rx_activity_ = 0;    // last push to or pop from the receive FIFO
    // Before this time no frame can end or start: the end of the frame shifting,
    // the start of one waiting, kNever while the transmit FIFO is empty or the
    // port stopped; 0 (look at every access) while an interrupt is unmasked, the
    // bit clock is stopped, or after a write to a register other than DR.
    Time horizon_ = 0;
    bool cs_override_ = false;          // while a chip-select edge is being handled:
    unsigned cs_override_port_ = 0;     // the port's levels from before the edge
    uint32_t cs_override_levels_ = 0;
    uint64_t wiring_pins_for_ = 0;   // the pin settings' generation look_at_wiring() saw
    bool wiring_stale_ = true;       // a part's chip select moved, or a part came or went, since
    uint64_t frames_done_ = 0;
    Scheduler::Id irq_event_ = 0;
    mutable FrameSetup setup_;
};

// The SSP model mapped at base, or nullptr.
Ssp* ssp_at(Board& board, uint32_t base);

}  // namespace sim
