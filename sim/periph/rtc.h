// Real-time clock: time counters with calendar carries, consolidated time
// registers, counter-increment and alarm interrupts, the sub-second counter
// held by CCR, and the battery domain (counters, CCR, general-purpose
// registers, the oscillator-fail flag) that survives resets and, through a
// state file, runs of the simulator.
#pragma once
#include <cstdint>
#include <string>

#include "core/board.h"

namespace sim {

struct RtcTime {
    unsigned year = 2011, month = 1, dom = 1, hour = 0, min = 0, sec = 0, dow = 6, doy = 1;
};

class Rtc : public RegisterDevice {
public:
    explicit Rtc(Board& board);

    // Battery domain. A fresh battery holds 2011-01-01 00:00:00 with the oscillator-fail flag set.
    void fresh_battery();
    void set_time(const RtcTime& t);           // also clears the oscillator-fail flag
    RtcTime time() const;
    bool oscillator_failed() const { return aux_ & 0x10u; }
    void fail_oscillator() { aux_ |= 0x10u; }
    // State file: false with a message on a malformed file.
    bool load(const std::string& path, std::string& error);
    bool save(const std::string& path, std::string& error) const;
    // Parse "YYYY-MM-DD HH:MM:SS"; false when malformed or out of range.
    static bool parse(const std::string& text, RtcTime& out);

    Time next_second() const;   // virtual time of the next counter increment, kNever when stopped

private:
    bool counting() const { return (ccr_ & 1u) && !(ccr_ & 2u); }
    void ccr_write(uint32_t v);
    void schedule();
    void tick();
    void update_line();
    uint32_t ctime0() const { return sec_ | (min_ << 8) | (hour_ << 16) | (dow_ << 24); }
    uint32_t ctime1() const { return dom_ | (month_ << 8) | (year_ << 16); }
    // A battery-domain register of `bits` implemented bits: kept by reset(), byte lanes kept.
    void battery_reg(uint32_t offset, const char* name, uint32_t* field, uint32_t bits);

    uint32_t ilr_ = 0, ccr_ = 0, ciir_ = 0, amr_ = 0, calibration_ = 0, auxen_ = 0, aux_ = 0;
    uint32_t sec_ = 0, min_ = 0, hour_ = 0, dom_ = 1, dow_ = 0, doy_ = 1, month_ = 1, year_ = 2011;
    uint32_t gpreg_[5] = {};
    uint32_t alarm_[8] = {};     // ALSEC, ALMIN, ALHOUR, ALDOM, ALDOW, ALDOY, ALMON, ALYEAR
    Time sub_origin_ = 0;        // virtual time at which the sub-second counter was last zero
    Time sub_held_ = 0;          // sub-second phase while the clock is stopped
    Scheduler::Id event_ = 0;
};

}  // namespace sim
