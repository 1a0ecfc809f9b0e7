#include "devices/lcd.h"

#include "output_file.h"

#include <cstdio>
#include <cstring>

#ifdef SIM_HAVE_PNG
#include <png.h>
#endif

namespace sim {

namespace {

constexpr uint8_t kStartMask = 0xFC, kStartId0 = 0x70;   // ID pin low
constexpr uint8_t kRs = 0x02, kRw = 0x01;
constexpr uint16_t kGramData = 0x22, kAcH = 0x20, kAcV = 0x21, kEntryMode = 0x03, kDriverOutput = 0x01,
                   kGateScan = 0x60;
constexpr uint16_t kEntryBgr = 1u << 12, kEntryIdV = 1u << 5, kEntryIdH = 1u << 4, kEntryAm = 1u << 3;
constexpr uint16_t kSs = 1u << 8, kGs = 1u << 15;

// Registers of the ILI9320 set and their values after reset.
constexpr std::pair<uint16_t, uint16_t> kRegisters[] = {
    {0x01, 0}, {0x02, 0}, {0x03, 0x0030}, {0x04, 0}, {0x07, 0}, {0x08, 0x0808}, {0x09, 0}, {0x0A, 0},
    {0x0C, 0}, {0x0D, 0}, {0x0F, 0}, {0x10, 0}, {0x11, 0}, {0x12, 0}, {0x13, 0}, {0x29, 0}, {0x2B, 0},
    {0x30, 0}, {0x31, 0}, {0x32, 0}, {0x35, 0}, {0x36, 0}, {0x37, 0}, {0x38, 0}, {0x39, 0}, {0x3C, 0},
    {0x3D, 0}, {0x50, 0}, {0x51, 0x00EF}, {0x52, 0}, {0x53, 0x013F}, {0x60, 0}, {0x61, 0}, {0x6A, 0},
    {0x80, 0}, {0x81, 0}, {0x82, 0}, {0x83, 0}, {0x84, 0}, {0x85, 0}, {0x90, 0}, {0x92, 0}, {0x93, 0},
    {0x95, 0}, {0x97, 0}, {0x98, 0},
};

uint16_t swap_red_blue(uint16_t c) { return uint16_t((c & 0x001Fu) << 11 | (c & 0x07E0u) | (c >> 11)); }

// One address-counter step inside [lo, hi]; true when it wrapped.
bool step(int& a, bool increment, int lo, int hi) {
    if (increment) {
        if (++a > hi) { a = lo; return true; }
    } else if (--a < lo) {
        a = hi;
        return true;
    }
    return false;
}

std::string hex(unsigned v, int digits) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%0*X", digits, v);
    return buf;
}

}  // namespace

Lcd::Lcd(Board& board, uint16_t device_code)
    : board_(board), device_code_(device_code), gram_(kSources * kGates, 0) {
    for (auto& [index, value] : kRegisters) {
        regs_[index] = value;
        in_set_.set(index);
    }
}

bool Lcd::known(uint16_t index) const {
    return index == 0x00 || index == kAcH || index == kAcV || index == kGramData || (index < kIndexes && in_set_[index]);
}

uint16_t Lcd::reg(uint16_t index) const {
    if (index == 0x00) return device_code_;
    if (index == kAcH) return uint16_t(ac_h_);
    if (index == kAcV) return uint16_t(ac_v_);
    return index < kIndexes && in_set_[index] ? regs_[index] : 0;
}

void Lcd::select(bool active) {
    selected_ = active;
    phase_ = active ? Phase::Start : Phase::Ignore;
    count_ = 0;
}

uint32_t Lcd::exchange_at(const SpiFrame& frame, uint64_t when) {
    // A byte of GRAM data, most of what the panel hears: no general checks.
    if (frame.bits == 8 && phase_ == Phase::WriteData && index_ == kGramData && frame.cpol == frame.cpha) {
        word_ = uint16_t(word_ << 8 | (frame.mosi & 0xFFu));
        if (++count_ % 2 == 0) write_gram(word_);
        return 0xFF;
    }
    (void)when;
    return exchange(frame);
}

uint32_t Lcd::exchange(const SpiFrame& frame) {
    if (!selected_) return 0xFFFFFFFFu;
    if (frame.cpol != frame.cpha) {
        // The controller samples on the rising clock edge: modes 0 and 3 only.
        board_.warn("LCD: SPI mode " + std::to_string((frame.cpol ? 2 : 0) + (frame.cpha ? 1 : 0)) +
                    " frames are sampled on the wrong edge; transaction ignored");
        phase_ = Phase::Ignore;
        return 0xFFFFFFFFu;
    }
    if (frame.bits % 8) {
        board_.warn("LCD: " + std::to_string(frame.bits) + "-bit frames do not fit the byte protocol; transaction ignored");
        phase_ = Phase::Ignore;
        return 0xFFFFFFFFu;
    }
    // Wider frames shift out most significant byte first, as bytes would.
    uint32_t out = 0;
    for (int shift = int(frame.bits) - 8; shift >= 0; shift -= 8) {
        uint8_t o = 0xFF;
        byte(uint8_t(frame.mosi >> shift), o);
        out = out << 8 | o;
    }
    return out;
}

void Lcd::byte(uint8_t in, uint8_t& out) {
    switch (phase_) {
    case Phase::Start:
        if ((in & kStartMask) != kStartId0 || (in & (kRs | kRw)) == kRw) {
            board_.warn("LCD: start byte " + hex(in, 2) + " not understood; transaction ignored");
            phase_ = Phase::Ignore;
            return;
        }
        phase_ = !(in & kRs) ? Phase::Index : (in & kRw) ? Phase::ReadData : Phase::WriteData;
        count_ = 0;
        return;
    case Phase::Index:
    case Phase::WriteData:
        word_ = uint16_t(word_ << 8 | in);
        if (++count_ % 2) return;
        if (phase_ == Phase::Index) index_ = word_;
        else write_reg(index_, word_);
        return;
    case Phase::ReadData:
        // One dummy byte, then each word high byte first.
        if (count_ > 0 && count_ % 2 == 1) word_ = read_reg(index_);
        if (count_ > 0) out = count_ % 2 ? uint8_t(word_ >> 8) : uint8_t(word_);
        else out = 0x00;
        ++count_;
        return;
    case Phase::Ignore:
        return;
    }
}

void Lcd::write_gram(uint16_t value) {
    ++gram_writes;
    if (ac_h_ < kSources && ac_v_ < kGates)
        gram_[ac_v_ * kSources + ac_h_] = (regs_[kEntryMode] & kEntryBgr) ? swap_red_blue(value) : value;
    else
        board_.warn("LCD: GRAM write outside the panel at horizontal " + std::to_string(ac_h_) + ", vertical " +
                    std::to_string(ac_v_));
    advance();
}

void Lcd::write_reg(uint16_t index, uint16_t value) {
    if (index == kGramData) return write_gram(value);
    if (on_register_write) on_register_write(index, value);
    if (index == kAcH) ac_h_ = value & 0xFFu;
    else if (index == kAcV) ac_v_ = value & 0x1FFu;
    else if (index == 0x00) {}  // starts the oscillator; reads give the device code
    else if (index < kIndexes && in_set_[index]) regs_[index] = value;
    else board_.warn("LCD: write of unknown register " + hex(index, 4) + " = " + hex(value, 4));
}

uint16_t Lcd::read_reg(uint16_t index) {
    if (index == kGramData) {
        // The latch answers with what the previous read fetched.
        const uint16_t out = latch_;
        latch_ = ac_h_ < kSources && ac_v_ < kGates ? gram_[ac_v_ * kSources + ac_h_] : 0;
        advance();
        return out;
    }
    if (!known(index)) board_.warn("LCD: read of unknown register " + hex(index, 4));
    return reg(index);
}

void Lcd::advance() {
    // The entry mode and the window are registers of the set: no look-up by index.
    const uint16_t entry = regs_[kEntryMode];
    const int hsa = regs_[0x50] & 0xFF, hea = regs_[0x51] & 0xFF, vsa = regs_[0x52] & 0x1FF, vea = regs_[0x53] & 0x1FF;
    int h = int(ac_h_), v = int(ac_v_);
    const bool inc_h = entry & kEntryIdH, inc_v = entry & kEntryIdV;
    if (entry & kEntryAm) {
        if (step(v, inc_v, vsa, vea)) step(h, inc_h, hsa, hea);
    } else if (step(h, inc_h, hsa, hea)) {
        step(v, inc_v, vsa, vea);
    }
    ac_h_ = unsigned(h) & 0xFFu;
    ac_v_ = unsigned(v) & 0x1FFu;
}

uint16_t Lcd::pixel(unsigned x, unsigned y) const {
    if (!display_on() || x >= kViewWidth || y >= kViewHeight) return 0;
    const unsigned px = kSources - 1 - y, py = x;   // portrait column and row
    const unsigned h = (reg(kDriverOutput) & kSs) ? px : kSources - 1 - px;
    const unsigned v = (reg(kGateScan) & kGs) ? kGates - 1 - py : py;
    return swap_red_blue(gram(h, v));   // the glass is BGR
}

void Lcd::view(std::vector<uint16_t>& out) const {
    out.assign(size_t(kViewWidth) * kViewHeight, 0);
    if (!display_on()) return;
    const bool ss = reg(kDriverOutput) & kSs, gs = reg(kGateScan) & kGs;
    for (unsigned y = 0; y < kViewHeight; ++y) {
        const unsigned px = kSources - 1 - y;
        const unsigned h = ss ? px : kSources - 1 - px;
        for (unsigned x = 0; x < kViewWidth; ++x) {
            const unsigned v = gs ? kGates - 1 - x : x;
            out[size_t(y) * kViewWidth + x] = swap_red_blue(gram(h, v));
        }
    }
}

bool Lcd::write_png(const std::string& path, std::string& error) const {
#ifdef SIM_HAVE_PNG
    std::vector<uint16_t> shown;
    view(shown);
    std::vector<uint8_t> rgb(shown.size() * 3);
    for (size_t i = 0; i < shown.size(); ++i) {
        const uint16_t c = shown[i];
        const unsigned r = c >> 11, g = (c >> 5) & 63u, b = c & 31u;
        uint8_t* p = &rgb[i * 3];
        p[0] = uint8_t(r << 3 | r >> 2);
        p[1] = uint8_t(g << 2 | g >> 4);
        p[2] = uint8_t(b << 3 | b >> 2);
    }
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = kViewWidth;
    image.height = kViewHeight;
    image.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    if (!png_image_write_get_memory_size(image, size, 0, rgb.data(), 0, nullptr)) {
        error = "--lcd: cannot encode " + path + ": " + image.message;
        return false;
    }
    std::string png(size, '\0');
    if (!png_image_write_to_memory(&image, &png[0], &size, 0, rgb.data(), 0, nullptr)) {
        error = "--lcd: cannot encode " + path + ": " + image.message;
        return false;
    }
    png.resize(size);
    if (!output_file::replace(path, png, error)) {
        error = "--lcd: " + error;
        return false;
    }
    return true;
#else
    (void)path;
    error = "--lcd: this simulator was built without PNG support";
    return false;
#endif
}

}  // namespace sim
