#include "periph/rtc.h"

#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>

#include "core/nvic.h"
#include "lpc17xx_map.h"
#include "output_file.h"

namespace sim {

namespace {
bool leap(unsigned y) { return y % 4 == 0; }  // the chip's own rule
unsigned days_in(unsigned month, unsigned year) {
    static constexpr unsigned kDays[13] = {31, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && leap(year)) return 29;
    return kDays[month > 12 ? 0 : month];
}
unsigned day_of_year(unsigned y, unsigned m, unsigned d) {
    unsigned n = d;
    for (unsigned i = 1; i < m && i <= 12; ++i) n += days_in(i, y);
    return n;
}
unsigned weekday(unsigned y, unsigned m, unsigned d) {  // 0 = Sunday
    std::tm tm{};
    tm.tm_year = int(y) - 1900;
    tm.tm_mon = int(m) - 1;
    tm.tm_mday = int(d);
    tm.tm_hour = 12;
    time_t t = timegm(&tm);
    std::tm out{};
    gmtime_r(&t, &out);
    return unsigned(out.tm_wday);
}
}  // namespace

void Rtc::battery_reg(uint32_t offset, const char* name, uint32_t* field, uint32_t bits) {
    const uint32_t mask = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1u;
    auto get = [field] { return *field; };
    reg(offset, name, get, [field, mask](uint32_t v) { *field = v & mask; }, {}, get);
}

Rtc::Rtc(Board& board) : RegisterDevice(board, LPC_RTC.name, LPC_RTC.base) {
    using namespace lpc17xx::rtc;
    reg(ILR, "ILR", [this] { return ilr_; }, [this](uint32_t v) { ilr_ &= ~(v & 3u); update_line(); });
    // The battery domain is no table of reset values: reset() leaves it; a byte write keeps the other bytes.
    reg(CCR, "CCR", [this] { return ccr_; }, [this](uint32_t v) { ccr_write(v & 0x13u); }, {}, [this] { return ccr_; });
    battery_reg(CIIR, "CIIR", &ciir_, 8);
    battery_reg(AMR, "AMR", &amr_, 8);
    reg(CTIME0, "CTIME0", [this] { return ctime0(); }, {});
    reg(CTIME1, "CTIME1", [this] { return ctime1(); }, {});
    reg(CTIME2, "CTIME2", [this] { return doy_; }, {});
    battery_reg(SEC, "SEC", &sec_, 6);
    battery_reg(MIN, "MIN", &min_, 6);
    battery_reg(HOUR, "HOUR", &hour_, 5);
    battery_reg(DOM, "DOM", &dom_, 5);
    battery_reg(DOW, "DOW", &dow_, 3);
    battery_reg(DOY, "DOY", &doy_, 9);
    battery_reg(MONTH, "MONTH", &month_, 4);
    battery_reg(YEAR, "YEAR", &year_, 12);
    battery_reg(CALIBRATION, "CALIBRATION", &calibration_, 18);
    for (unsigned i = 0; i < GPREGS; ++i)
        battery_reg(GPREG0 + 4 * i, "GPREG", &gpreg_[i], 32);
    reg(AUXEN, "RTC_AUXEN", [this] { return auxen_; }, [this](uint32_t v) { auxen_ = v & 0x10u; });
    reg(AUX, "RTC_AUX", [this] { return aux_; }, [this](uint32_t v) { aux_ &= ~(v & 0x10u); });
    static const char* kAlarm[8] = {"ALSEC", "ALMIN", "ALHOUR", "ALDOM", "ALDOW", "ALDOY", "ALMON", "ALYEAR"};
    for (unsigned i = 0; i < ALARMS; ++i)
        battery_reg(ALSEC + 4 * i, kAlarm[i], &alarm_[i], 12);
    reset();
    fresh_battery();
}

void Rtc::fresh_battery() {
    set_time(RtcTime{});
    aux_ = 0x10u;  // the flag is set when the clock's supply is first applied
    ccr_ = 0;
    schedule();
}

void Rtc::set_time(const RtcTime& t) {
    sec_ = t.sec & 63u;
    min_ = t.min & 63u;
    hour_ = t.hour & 31u;
    dom_ = t.dom & 31u;
    month_ = t.month & 15u;
    year_ = t.year & 4095u;
    dow_ = t.dow & 7u;
    doy_ = t.doy & 511u;
    aux_ &= ~0x10u;
}

RtcTime Rtc::time() const {
    RtcTime t;
    t.year = year_; t.month = month_; t.dom = dom_; t.hour = hour_; t.min = min_; t.sec = sec_;
    t.dow = dow_; t.doy = doy_;
    return t;
}

bool Rtc::parse(const std::string& text, RtcTime& out) {
    unsigned y, mo, d, h, mi, s;
    char tail;
    if (std::sscanf(text.c_str(), "%4u-%2u-%2u %2u:%2u:%2u%c", &y, &mo, &d, &h, &mi, &s, &tail) != 6) return false;
    if (y > 4095 || mo < 1 || mo > 12 || d < 1 || d > days_in(mo, y) || h > 23 || mi > 59 || s > 59) return false;
    out = RtcTime{y, mo, d, h, mi, s, weekday(y, mo, d), day_of_year(y, mo, d)};
    return true;
}

Time Rtc::next_second() const { return counting() ? sub_origin_ + kSec : kNever; }

void Rtc::ccr_write(uint32_t v) {
    const bool was = counting();
    if (was) sub_held_ = (board_.now() - sub_origin_) % kSec;
    ccr_ = v;
    if (ccr_ & 2u) sub_held_ = 0;  // CTCRST holds the sub-second counter at zero
    if (counting() && !was) sub_origin_ = board_.now() - sub_held_;
    schedule();
}

void Rtc::schedule() {
    board_.scheduler().cancel(event_);
    event_ = 0;
    if (counting()) event_ = board_.scheduler().at(sub_origin_ + kSec, [this] { tick(); });
}

void Rtc::tick() {
    sub_origin_ += kSec;
    uint32_t incremented = 0x01;  // which fields moved, in CIIR bit order
    if (++sec_ >= 60) {
        sec_ = 0;
        incremented |= 0x02;
        if (++min_ >= 60) {
            min_ = 0;
            incremented |= 0x04;
            if (++hour_ >= 24) {
                hour_ = 0;
                incremented |= 0x08 | 0x10 | 0x20;
                dow_ = (dow_ + 1) % 7;
                doy_ = (doy_ + 1) & 511u;
                if (++dom_ > days_in(month_, year_)) {
                    dom_ = 1;
                    incremented |= 0x40;
                    if (++month_ > 12) {
                        month_ = 1;
                        doy_ = 1;
                        year_ = (year_ + 1) & 4095u;
                        incremented |= 0x80;
                    }
                }
            }
        }
    }
    if (incremented & ciir_) ilr_ |= 1u;
    const uint32_t now_fields[8] = {sec_, min_, hour_, dom_, dow_, doy_, month_, year_};
    bool match = (amr_ & 0xFFu) != 0xFFu;
    for (unsigned i = 0; i < 8; ++i)
        if (!(amr_ & (1u << i)) && alarm_[i] != now_fields[i]) match = false;
    if (match) ilr_ |= 2u;
    update_line();
    schedule();
}

void Rtc::update_line() { board_.nvic().set_line(LPC_RTC.irq, ilr_ & 3u); }

bool Rtc::load(const std::string& path, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot read the clock state file " + path;
        return false;
    }
    std::string magic;
    unsigned version = 0;
    long long saved_unix = 0;
    unsigned long long sub = 0;
    RtcTime t;
    if (!(in >> magic >> version) || magic != "lpc1768-rtc" || version != 1 ||
        !(in >> t.year >> t.month >> t.dom >> t.hour >> t.min >> t.sec >> t.dow >> t.doy) ||
        !(in >> ccr_ >> aux_ >> ciir_ >> amr_ >> calibration_) ||
        !(in >> gpreg_[0] >> gpreg_[1] >> gpreg_[2] >> gpreg_[3] >> gpreg_[4]) || !(in >> sub >> saved_unix)) {
        error = "the clock state file " + path + " is malformed";
        fresh_battery();
        return false;
    }
    const uint32_t aux = aux_;
    set_time(t);
    aux_ = aux & 0x10u;
    ccr_ &= 0x13u;
    sub_held_ = Time(sub) % kSec;
    // The battery kept the clock running while the simulator was not.
    if ((ccr_ & 3u) == 1u && t.month >= 1 && t.month <= 12 && t.dom >= 1) {
        const long long elapsed = (long long)std::time(nullptr) - saved_unix;
        if (elapsed > 0) {
            std::tm tm{};
            tm.tm_year = int(t.year) - 1900;
            tm.tm_mon = int(t.month) - 1;
            tm.tm_mday = int(t.dom);
            tm.tm_hour = int(t.hour);
            tm.tm_min = int(t.min);
            tm.tm_sec = int(t.sec);
            const time_t then = timegm(&tm);
            const time_t when = then + elapsed;
            const long long days = (long long)(when / 86400) - (long long)(then / 86400);
            std::tm now{};
            gmtime_r(&when, &now);
            const unsigned y = unsigned(now.tm_year + 1900), mo = unsigned(now.tm_mon + 1), d = unsigned(now.tm_mday);
            set_time(RtcTime{y, mo, d, unsigned(now.tm_hour), unsigned(now.tm_min), unsigned(now.tm_sec),
                             unsigned((t.dow + days % 7) % 7), day_of_year(y, mo, d)});
            aux_ = aux & 0x10u;
        }
    }
    sub_origin_ = board_.now() - sub_held_;
    schedule();
    return true;
}

bool Rtc::save(const std::string& path, std::string& error) const {
    std::ostringstream out;
    const Time sub = counting() ? (board_.now() - sub_origin_) % kSec : sub_held_;
    out << "lpc1768-rtc 1\n"
        << year_ << ' ' << month_ << ' ' << dom_ << ' ' << hour_ << ' ' << min_ << ' ' << sec_ << ' ' << dow_ << ' '
        << doy_ << '\n'
        << ccr_ << ' ' << aux_ << ' ' << ciir_ << ' ' << amr_ << ' ' << calibration_ << '\n'
        << gpreg_[0] << ' ' << gpreg_[1] << ' ' << gpreg_[2] << ' ' << gpreg_[3] << ' ' << gpreg_[4] << '\n'
        << sub << ' ' << (long long)std::time(nullptr) << '\n';
    if (!output_file::replace(path, out.str(), error)) {
        error = "cannot write the clock state file: " + error;
        return false;
    }
    return true;
}

}  // namespace sim
