#include "devices/sdcard.h"

#include <cstring>


namespace sim {

namespace {

// R1 bits
constexpr uint8_t R1_IDLE = 0x01, R1_ILLEGAL = 0x04, R1_COM_CRC = 0x08, R1_ERASE_SEQ = 0x10,
                  R1_ADDRESS = 0x20, R1_PARAM = 0x40;
// Second byte of R2
constexpr uint8_t R2_WP_ERASE_SKIP = 0x02, R2_ERROR = 0x04, R2_WP_VIOLATION = 0x20, R2_OUT_OF_RANGE = 0x80;
// Data tokens and responses
constexpr uint8_t TOKEN_SINGLE = 0xFE, TOKEN_MULTI_WRITE = 0xFC, TOKEN_STOP = 0xFD;
constexpr uint8_t ERR_TOKEN_ECC = 0x04, ERR_TOKEN_RANGE = 0x08;
constexpr uint8_t DATA_ACCEPTED = 0x05, DATA_CRC_ERROR = 0x0B, DATA_WRITE_ERROR = 0x0D;
constexpr uint32_t OCR_VOLTAGES = 0x00FF8000u;  // 2.7 to 3.6 V
constexpr uint32_t OCR_READY = 0x80000000u, OCR_CCS = 0x40000000u;
constexpr uint32_t ARG_HCS = 0x40000000u;
constexpr unsigned kPowerUpClocks = 74;

// Sets bits hi..lo of a register of `bits` bits stored most significant byte first.
void put_bits(uint8_t* reg, unsigned bits, unsigned hi, unsigned lo, uint64_t value) {
    for (unsigned b = lo; b <= hi; ++b) {
        uint8_t& byte = reg[(bits - 1 - b) / 8];
        const uint8_t mask = uint8_t(1u << (b % 8));
        if ((value >> (b - lo)) & 1u) byte |= mask;
        else byte &= uint8_t(~mask);
    }
}

void put_text(uint8_t* reg, unsigned bits, unsigned hi, const char* text) {
    for (size_t i = 0; text[i]; ++i) put_bits(reg, bits, hi - 8 * unsigned(i), hi - 8 * unsigned(i) - 7, uint8_t(text[i]));
}

// The largest AU the standard allows for a capacity, no larger than the card.
uint8_t default_au_size(uint64_t bytes) {
    uint8_t au = bytes <= (64ull << 20) ? 6 : bytes <= (256ull << 20) ? 7 : bytes <= (512ull << 20) ? 8
               : bytes <= (32ull << 30) ? 9 : 0xF;
    while (au > 1 && au <= 9 && (16384ull << (au - 1)) > bytes) --au;
    return au;
}

}  // namespace

bool parse_card_kind(const std::string& text, CardKind& kind) {
    for (CardKind k : {CardKind::mmc, CardKind::sdv1, CardKind::sdsc, CardKind::sdhc})
        if (text == card_kind_name(k)) {
            kind = k;
            return true;
        }
    return false;
}

const char* card_kind_name(CardKind kind) {
    switch (kind) {
    case CardKind::mmc: return "mmc";
    case CardKind::sdv1: return "sdv1";
    case CardKind::sdsc: return "sdsc";
    case CardKind::sdhc: return "sdhc";
    }
    return "?";
}

CardTiming CardTiming::typical() {
    CardTiming t;
    t.init = 100 * kMs;
    t.read_access = 300 * kUs;
    t.read_gap = 40 * kUs;
    t.write_busy = 40 * kUs;
    t.stop_busy = 500 * kUs;
    t.erase_busy = 5 * kMs;
    return t;
}

bool card_geometry(CardKind kind, uint64_t bytes, CardGeometry& g, std::string& error) {
    const std::string what = std::to_string(bytes) + " bytes";
    if (bytes % kBlockBytes) {
        error = what + " is not a whole number of 512-byte sectors";
        return false;
    }
    const uint64_t n = bytes / kBlockBytes;
    g = CardGeometry{};
    if (kind == CardKind::sdhc) {
        // CSD version 2: (C_SIZE + 1) x 512 KiB, C_SIZE of 22 bits
        if (n < 1024 || n > (uint64_t(1) << 32)) {
            error = what + (n < 1024 ? " is too small" : " is too large") +
                    " for an sdhc card (it holds 512 KiB to 2 TiB)";
            return false;
        }
        g.c_size = uint32_t(n / 1024 - 1);
        g.sectors = (uint64_t(g.c_size) + 1) * 1024;
        return true;
    }
    // CSD version 1: (C_SIZE + 1) << (C_SIZE_MULT + 2) blocks of 2^READ_BL_LEN bytes, C_SIZE of 12 bits
    if (n < 4 || n > (uint64_t(4) << 20)) {
        error = what + (n < 4 ? " is too small" : " is too large") + " for an " + card_kind_name(kind) +
                " card (it holds 2 KiB to 2 GiB)";
        return false;
    }
    unsigned k = 2;
    while ((n >> k) > 4096) ++k;
    g.c_size = uint32_t((n >> k) - 1);
    g.read_bl_len = uint8_t(k > 9 ? k : 9);
    g.c_size_mult = uint8_t(k - 2 - (g.read_bl_len - 9));
    g.sectors = (n >> k) << k;
    return true;
}

uint8_t SdCard::crc7(const uint8_t* data, size_t n) {
    uint8_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        uint8_t b = data[i];
        for (int j = 0; j < 8; ++j, b <<= 1) {
            crc <<= 1;
            if ((b ^ crc) & 0x80u) crc ^= 0x09u;
        }
    }
    return crc & 0x7Fu;
}

namespace {
// The CRC-16 (x^16 + x^12 + x^5 + 1) of each byte value followed by k zero
// bytes, k = 0..7, so that eight bytes of a data block cost eight independent
// look-ups instead of 64 shifts (the CRC is linear: a group's effect is the sum
// of each byte's carried through the bytes after it).
struct Crc16Table {
    static constexpr unsigned kSlices = 8;
    uint16_t of[kSlices][256];
    constexpr Crc16Table() : of() {
        for (unsigned b = 0; b < 256; ++b) {
            uint16_t crc = uint16_t(b << 8);
            for (int j = 0; j < 8; ++j) crc = (crc & 0x8000u) ? uint16_t((crc << 1) ^ 0x1021u) : uint16_t(crc << 1);
            of[0][b] = crc;
        }
        for (unsigned k = 1; k < kSlices; ++k)
            for (unsigned b = 0; b < 256; ++b) of[k][b] = uint16_t((of[k - 1][b] << 8) ^ of[0][of[k - 1][b] >> 8]);
    }
};
constexpr Crc16Table kCrc16;
}  // namespace

uint16_t SdCard::crc16(const uint8_t* data, size_t n) {
    const auto& t = kCrc16.of;
    uint16_t crc = 0;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const uint8_t* d = data + i;
        crc = uint16_t(t[7][(crc >> 8) ^ d[0]] ^ t[6][(crc & 0xFFu) ^ d[1]] ^ t[5][d[2]] ^ t[4][d[3]] ^ t[3][d[4]] ^
                       t[2][d[5]] ^ t[1][d[6]] ^ t[0][d[7]]);
    }
    for (; i < n; ++i) crc = uint16_t((crc << 8) ^ t[0][(crc >> 8) ^ data[i]]);
    return crc;
}

std::unique_ptr<SdCard> SdCard::make(Board& board, std::unique_ptr<BlockDevice> storage, const CardConfig& config,
                                     std::string& error) {
    CardGeometry geo;
    if (!card_geometry(config.kind, storage->blocks() * kBlockBytes, geo, error)) return nullptr;
    return std::unique_ptr<SdCard>(new SdCard(board, std::move(storage), config, geo));
}

SdCard::SdCard(Board& board, std::unique_ptr<BlockDevice> storage, const CardConfig& config, const CardGeometry& geo)
    : board_(board), storage_(std::move(storage)), cfg_(config), geo_(geo) {
    build_registers();
    set_inserted(true);
}

SdCard::~SdCard() = default;

void SdCard::build_registers() {
    const bool sd = cfg_.kind != CardKind::mmc;
    const uint64_t bytes = geo_.sectors * kBlockBytes;
    // CSD
    if (cfg_.kind == CardKind::sdhc) {
        put_bits(csd_, 128, 127, 126, 1);
        put_bits(csd_, 128, 83, 80, 9);            // READ_BL_LEN
        put_bits(csd_, 128, 69, 48, geo_.c_size);
    } else {
        put_bits(csd_, 128, 127, 126, sd ? 0 : 2); // MMC: CSD structure 1.2
        if (!sd) put_bits(csd_, 128, 125, 122, 3); // SPEC_VERS: MMC 3.1 to 3.31
        put_bits(csd_, 128, 83, 80, geo_.read_bl_len);
        put_bits(csd_, 128, 79, 79, 1);            // READ_BL_PARTIAL
        put_bits(csd_, 128, 73, 62, geo_.c_size);
        put_bits(csd_, 128, 61, 50, 0xDB6);        // VDD read and write currents
        put_bits(csd_, 128, 49, 47, geo_.c_size_mult);
    }
    put_bits(csd_, 128, 119, 112, 0x0E);           // TAAC: 1 ms
    put_bits(csd_, 128, 103, 96, sd ? 0x32 : 0x2A); // TRAN_SPEED: 25 MHz (MMC: 20 MHz)
    put_bits(csd_, 128, 95, 84, sd ? 0x5B5 : 0x0F5); // command classes
    if (sd) {
        put_bits(csd_, 128, 46, 46, 1);            // ERASE_BLK_EN: single blocks may be erased
        put_bits(csd_, 128, 45, 39, 0x7F);         // SECTOR_SIZE: 128 write blocks
    } else {
        put_bits(csd_, 128, 46, 42, 15);           // ERASE_GRP_SIZE
        put_bits(csd_, 128, 41, 37, 31);           // ERASE_GRP_MULT: groups of 16 x 32 blocks
    }
    put_bits(csd_, 128, 28, 26, 2);                // R2W_FACTOR
    put_bits(csd_, 128, 25, 22, cfg_.kind == CardKind::sdhc ? 9 : geo_.read_bl_len);  // WRITE_BL_LEN
    put_bits(csd_, 128, 12, 12, storage_->writable() ? 0 : 1);                       // TMP_WRITE_PROTECT
    csd_[15] = uint8_t(crc7(csd_, 15) << 1 | 1);

    // CID
    put_bits(cid_, 128, 127, 120, 0x7A);           // MID
    put_text(cid_, 128, 119, "LP");                // OID
    if (sd) {
        put_text(cid_, 128, 103, cfg_.kind == CardKind::sdhc ? "SIMHC" : cfg_.kind == CardKind::sdsc ? "SIMSC" : "SIMV1");
        put_bits(cid_, 128, 63, 56, 0x10);         // PRV 1.0
        put_bits(cid_, 128, 55, 24, 0x20261222);   // PSN
        put_bits(cid_, 128, 19, 8, (26u << 4) | 12); // MDT: 2026-12
    } else {
        put_text(cid_, 128, 103, "SIMMC3");
        put_bits(cid_, 128, 55, 48, 0x30);
        put_bits(cid_, 128, 47, 16, 0x20261222);
        put_bits(cid_, 128, 15, 8, (12u << 4) | 15); // MDT: 2012-12
    }
    cid_[15] = uint8_t(crc7(cid_, 15) << 1 | 1);

    // SCR and SD status
    if (sd) {
        const bool v2 = cfg_.kind != CardKind::sdv1;
        put_bits(scr_, 64, 59, 56, v2 ? 2 : 1);    // SD_SPEC
        put_bits(scr_, 64, 54, 52, cfg_.kind == CardKind::sdhc ? 3 : v2 ? 2 : 1);  // SD_SECURITY
        put_bits(scr_, 64, 51, 48, 0x5);           // 1- and 4-bit bus
        if (v2) {
            put_bits(sd_status_, 512, 447, 440, 2); // SPEED_CLASS: class 4
            put_bits(sd_status_, 512, 431, 428, cfg_.au_size ? cfg_.au_size : default_au_size(bytes));
            put_bits(sd_status_, 512, 423, 408, 1); // ERASE_SIZE: 1 AU
            put_bits(sd_status_, 512, 407, 402, 1); // ERASE_TIMEOUT: 1 s
        }
    }
}

uint32_t SdCard::ocr() const {
    uint32_t v = OCR_VOLTAGES;
    if (phase_ == Phase::ready) v |= OCR_READY | (cfg_.kind == CardKind::sdhc ? OCR_CCS : 0u);
    return v;
}

// ---- socket and power ------------------------------------------------------

void SdCard::set_inserted(bool in) {
    inserted_ = in;
    if (on_socket) on_socket(in);
    if (in) {
        power_on();
    } else {
        phase_ = Phase::off;
        go_idle();
    }
}

void SdCard::power_cycle() {
    if (inserted_) power_on();
}

void SdCard::power_on() {
    phase_ = Phase::powering;
    clocks_ = 0;
    go_idle();
}

// Back to the state after CMD0: no transfer, nothing queued, identification anew.
void SdCard::go_idle() {
    init_start_ = kNever;
    cmd8_ok_ = crc_on_ = app_ = false;
    status2_ = 0;
    cmd_len_ = 0;
    rx_ = Rx::command;
    reading_ = read_multi_ = read_stalled_ = false;
    write_ = Write::none;
    erase_first_set_ = erase_last_set_ = false;
    out_.clear();
    bit_ = 0;
    end_bulk();
}

void SdCard::hold_busy(Time duration) {
    held_until_ = board_.now() + duration;
    end_bulk();
}

void SdCard::stick_output(int byte) {
    stuck_ = byte;
    end_bulk();
}

void SdCard::drop_responses(unsigned n) { drop_ = n; }

// ---- the line --------------------------------------------------------------

void SdCard::select(bool active) {
    end_bulk();
    if (!active) {
        cmd_len_ = 0;  // a command cut by CS is dropped
        bit_ = 0;
    }
}

void SdCard::clocks(unsigned cycles) {
    if (phase_ != Phase::powering) return;
    clocks_ += cycles;
    if (clocks_ >= kPowerUpClocks) phase_ = Phase::sd_mode;
}

uint32_t SdCard::exchange_at(const SpiFrame& frame, uint64_t when) {
    if (window.bytes && frame.cpol == frame.cpha && (frame.bits == 8 || frame.bits == 16)) {
        const uint32_t out = window.take(frame.mosi, frame.bits / 8);
        if (out != SpiWindow::kMiss) return out;
    }
    return exchange_bytes(frame, when);
}

uint32_t SdCard::exchange_bytes(const SpiFrame& frame, uint64_t when) {
    end_bulk();
    if (frame.cpol != frame.cpha) {
        board_.warn("SD card: SPI mode 1 or 2; the card samples on the rising edge and does not follow");
        return (1u << frame.bits) - 1u;
    }
    uint32_t out = 0;
    if (frame.bits % 8 == 0 && bit_ == 0) {
        if (stream(frame.mosi, frame.bits / 8, when, out) || absorb(frame.mosi, frame.bits / 8, when, out)) return out;
        for (int shift = int(frame.bits) - 8; shift >= 0; shift -= 8)
            out = (out << 8) | byte(uint8_t(frame.mosi >> shift), when);
        return out;
    }
    for (int i = int(frame.bits) - 1; i >= 0; --i) {
        if (bit_ == 0) out_cur_ = next_out(when);
        out = (out << 1) | ((out_cur_ >> (7 - bit_)) & 1u);
        in_acc_ = uint8_t((in_acc_ << 1) | ((frame.mosi >> i) & 1u));
        if (++bit_ == 8) {
            bit_ = 0;
            take(in_acc_, when);
        }
    }
    return out;
}

// The bulk of a data block: the next `n` bytes come from the chunk being sent,
// none of them its last, while what the host sends cannot start a command (a
// byte not of the form 01xxxxxx with no command under way), so that byte()
// would change nothing but the chunk's position. False when that does not hold.
bool SdCard::stream(uint32_t mosi, unsigned n, Time t, uint32_t& out) {
    if (rx_ != Rx::command || cmd_len_ != 0 || stuck_ >= 0 || !in_spi_mode() || t < held_until_ || out_.empty())
        return false;
    Chunk& c = out_.front();
    if (t < c.not_before || c.pos + n >= c.bytes.size()) return false;
    // The chunk and its bytes stay in place while the window is open: whatever takes chunks away ends it first.
    window = {c.bytes.data(), &c.pos, unsigned(c.bytes.size()), true};
    out = window.take(mosi, n);
    if (out != SpiWindow::kMiss) return true;
    end_bulk();
    return false;
}

// The bulk of a data block received: the `n` bytes go to the block buffer, none
// of them its last, while the card has nothing to send (it shifts out 0xFF), so
// that byte() would change nothing but the buffer. False when that does not hold.
bool SdCard::absorb(uint32_t mosi, unsigned n, Time t, uint32_t& out) {
    if (rx_ != Rx::write_data || stuck_ >= 0 || !in_spi_mode() || t < held_until_ || !out_.empty() || reading_)
        return false;
    window = {wbuf_, &wlen_, kBlockBytes + 2, false};
    out = window.take(mosi, n);
    if (out != SpiWindow::kMiss) return true;
    end_bulk();
    return false;
}

// Full duplex: what goes out was decided before the byte coming in is seen.
uint8_t SdCard::byte(uint8_t in, Time t) {
    const uint8_t out = next_out(t);
    take(in, t);
    return out;
}

uint8_t SdCard::next_out(Time t) {
    if (stuck_ >= 0) return uint8_t(stuck_);
    if (!in_spi_mode()) return 0xFF;
    if (t < held_until_) return 0x00;
    for (;;) {
        while (!out_.empty()) {
            Chunk& c = out_.front();
            if (t < c.not_before) return c.filler;
            if (c.pos < c.bytes.size()) {
                const uint8_t b = c.bytes[c.pos++];
                if (c.pos == c.bytes.size()) {
                    if (c.sector) ++board_.counters().sectors_read;
                    out_.pop_front();
                }
                return b;
            }
            out_.pop_front();
        }
        if (!(reading_ && read_multi_ && !read_stalled_)) return 0xFF;
        queue_sector(t, cfg_.timing.read_gap);
    }
}

void SdCard::take(uint8_t in, Time t) {
    if (phase_ == Phase::off || phase_ == Phase::dead || phase_ == Phase::powering) return;
    switch (rx_) {
    case Rx::write_data:
        wbuf_[wlen_++] = in;
        if (wlen_ == kBlockBytes + 2) finish_write_block(t);
        return;
    case Rx::write_token:
        if ((write_ == Write::single && in == TOKEN_SINGLE) || (write_ == Write::multi && in == TOKEN_MULTI_WRITE)) {
            rx_ = Rx::write_data;
            wlen_ = 0;
            return;
        }
        if (write_ == Write::multi && in == TOKEN_STOP) {
            write_ = Write::none;
            rx_ = Rx::command;
            reply({}, t);  // one byte before the busy starts
            busy_until(t + cfg_.timing.stop_busy);
            return;
        }
        if ((in & 0xC0u) != 0x40u) return;
        // A command instead of a data token ends the write (a host that gave up on it).
        write_ = Write::none;
        rx_ = Rx::command;
        break;
    case Rx::command: break;
    }
    if (cmd_len_ == 0 && (in & 0xC0u) != 0x40u) return;
    cmd_[cmd_len_++] = in;
    if (cmd_len_ == 6) {
        cmd_len_ = 0;
        execute(t);
    }
}

// ---- commands ----------------------------------------------------------------

void SdCard::execute(Time t) {
    const uint8_t index = cmd_[0] & 0x3Fu;
    const uint32_t arg = uint32_t(cmd_[1]) << 24 | uint32_t(cmd_[2]) << 16 | uint32_t(cmd_[3]) << 8 | cmd_[4];
    const bool crc_ok = (cmd_[5] | 1u) == (crc7(cmd_, 5) << 1 | 1u);
    const bool app = app_;
    app_ = false;
    ++board_.counters().card_commands;
    int r1 = -1;
    auto report = [&] {
        if (on_command) on_command(Command{index, app, arg, r1, t});
    };
    if (drop_) {
        --drop_;
        return report();
    }
    if (phase_ == Phase::sd_mode) {
        // Still in SD mode: only a well-formed CMD0 with CS low switches to SPI mode.
        if (index == sd_cmd::GO_IDLE_STATE && crc_ok) {
            phase_ = Phase::idle;
            go_idle();
            r1 = R1_IDLE;
            reply({R1_IDLE}, t);
        }
        return report();
    }
    if (reading_) {
        if (index == sd_cmd::STOP_TRANSMISSION) {
            // The card stops within a byte or two; the first byte after the command is not 0xFF.
            uint8_t stuff = 0xFF;
            if (!out_.empty() && t >= out_.front().not_before && out_.front().pos < out_.front().bytes.size())
                stuff = out_.front().bytes[out_.front().pos];
            stop_read();
            r1 = 0;
            out_.push_back(Chunk{t, 0xFF, {stuff, 0x00}});
            return report();
        }
        stop_read();
    }
    if ((index == sd_cmd::GO_IDLE_STATE || index == sd_cmd::SEND_IF_COND || crc_on_) && !crc_ok) {
        r1 = R1_COM_CRC | (phase_ == Phase::idle ? R1_IDLE : 0);
        reply({uint8_t(r1)}, t);
        return report();
    }
    r1 = app && cfg_.kind != CardKind::mmc ? app_command(index, arg, t) : (app ? -2 : command(index, arg, t));
    if (r1 == -2) {  // not a command of this card in this state
        r1 = R1_ILLEGAL | (phase_ == Phase::idle ? R1_IDLE : 0);
        reply({uint8_t(r1)}, t);
    }
    report();
}

// Returns the R1 sent, or -2 for an illegal command (the caller answers it).
int SdCard::command(uint8_t index, uint32_t arg, Time t) {
    const bool idle = phase_ == Phase::idle;
    const uint8_t base = idle ? R1_IDLE : 0;
    const bool sd = cfg_.kind != CardKind::mmc;
    const bool v2 = cfg_.kind == CardKind::sdsc || cfg_.kind == CardKind::sdhc;
    switch (index) {
    case sd_cmd::GO_IDLE_STATE:
        phase_ = Phase::idle;
        go_idle();
        reply({R1_IDLE}, t);
        return R1_IDLE;
    case sd_cmd::SEND_OP_COND: {
        const uint8_t r = (idle && !init_step(arg, t)) ? R1_IDLE : 0;
        reply({r}, t);
        return r;
    }
    case sd_cmd::SEND_IF_COND: {
        if (!v2 || !idle) return -2;
        const bool voltage_ok = ((arg >> 8) & 0xFu) == 1u;
        cmd8_ok_ = voltage_ok;
        reply({base, 0x00, 0x00, uint8_t(voltage_ok ? 1 : 0), uint8_t(arg)}, t);
        return base;
    }
    case sd_cmd::APP_CMD:
        app_ = true;
        reply({base}, t);
        return base;
    case sd_cmd::READ_OCR: {
        const uint32_t v = ocr();
        reply({base, uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}, t);
        return base;
    }
    case sd_cmd::CRC_ON_OFF:
        crc_on_ = arg & 1u;
        reply({base}, t);
        return base;
    default: break;
    }
    if (idle) return -2;
    switch (index) {
    case sd_cmd::SEND_CSD:
    case sd_cmd::SEND_CID:
        reply({0}, t);
        send_block(index == sd_cmd::SEND_CSD ? csd_ : cid_, 16, t);
        return 0;
    case sd_cmd::SEND_STATUS:
        reply({0, status2_}, t);
        status2_ = 0;
        return 0;
    case sd_cmd::SET_BLOCKLEN: {
        const uint8_t r = (cfg_.kind == CardKind::sdhc || arg == kBlockBytes) ? 0 : R1_PARAM;
        reply({r}, t);
        return r;
    }
    case sd_cmd::READ_SINGLE_BLOCK:
    case sd_cmd::READ_MULTIPLE_BLOCK: return start_read(arg, index == sd_cmd::READ_MULTIPLE_BLOCK, t);
    case sd_cmd::WRITE_BLOCK:
    case sd_cmd::WRITE_MULTIPLE_BLOCK: {
        uint64_t lba = 0;
        const int err = address(arg, lba);
        reply({uint8_t(err)}, t);
        if (err) return err;
        write_ = index == sd_cmd::WRITE_MULTIPLE_BLOCK ? Write::multi : Write::single;
        write_lba_ = lba;
        written_ok_ = 0;
        rx_ = Rx::write_token;
        return 0;
    }
    case sd_cmd::ERASE_WR_BLK_START:
    case sd_cmd::ERASE_WR_BLK_END: {
        if (!sd) return -2;
        uint64_t lba = 0;
        const int err = address(arg, lba) & ~R1_ADDRESS;  // erase addresses need not be aligned
        if (!err) {
            (index == sd_cmd::ERASE_WR_BLK_START ? erase_first_ : erase_last_) = lba;
            (index == sd_cmd::ERASE_WR_BLK_START ? erase_first_set_ : erase_last_set_) = true;
        }
        reply({uint8_t(err)}, t);
        return err;
    }
    case sd_cmd::ERASE:
        if (!sd) return -2;
        return erase(t);
    default: return -2;
    }
}

int SdCard::app_command(uint8_t index, uint32_t arg, Time t) {
    const bool idle = phase_ == Phase::idle;
    if (index == sd_acmd::SD_SEND_OP_COND) {
        const uint8_t r = (idle && !init_step(arg, t)) ? R1_IDLE : 0;
        reply({r}, t);
        return r;
    }
    if (idle) return -2;
    switch (index) {
    case sd_acmd::SD_STATUS:
        reply({0, status2_}, t);
        status2_ = 0;
        send_block(sd_status_, sizeof sd_status_, t);
        return 0;
    case sd_acmd::SEND_NUM_WR_BLOCKS: {
        reply({0}, t);
        const uint8_t n[4] = {uint8_t(written_ok_ >> 24), uint8_t(written_ok_ >> 16), uint8_t(written_ok_ >> 8),
                              uint8_t(written_ok_)};
        send_block(n, 4, t);
        return 0;
    }
    case sd_acmd::SET_WR_BLK_ERASE_COUNT:  // pre-erase count: a hint the model does not need
    case sd_acmd::SET_CLR_CARD_DETECT:  // card-detect pull-up
        reply({0}, t);
        return 0;
    case sd_acmd::SEND_SCR:
        reply({0}, t);
        send_block(scr_, sizeof scr_, t);
        return 0;
    default: return -2;
    }
}

// One ACMD41 or CMD1 in the idle state; true once the card is ready.
bool SdCard::init_step(uint32_t arg, Time t) {
    if (init_start_ == kNever) init_start_ = t;
    // A high-capacity card stays busy for a host that did not say it supports one.
    if (cfg_.kind == CardKind::sdhc && !(cmd8_ok_ && (arg & ARG_HCS))) return false;
    if (t < init_start_ + cfg_.timing.init) return false;
    phase_ = Phase::ready;
    return true;
}

// R1 error bits of a data address; lba receives the block.
int SdCard::address(uint32_t arg, uint64_t& lba) const {
    int err = 0;
    if (cfg_.kind == CardKind::sdhc) {
        lba = arg;
    } else {
        if (arg % kBlockBytes) err |= R1_ADDRESS;
        lba = arg / kBlockBytes;
    }
    if (lba >= geo_.sectors) err |= R1_PARAM;
    return err;
}

int SdCard::start_read(uint32_t arg, bool multi, Time t) {
    uint64_t lba = 0;
    const int err = address(arg, lba);
    reply({uint8_t(err)}, t);
    if (err) return err;
    reading_ = true;
    read_multi_ = multi;
    read_stalled_ = false;
    read_lba_ = lba;
    queue_sector(t, cfg_.timing.read_access);
    return 0;
}

void SdCard::queue_sector(Time t, Time wait) {
    if (!read_multi_) reading_ = false;
    if (read_lba_ >= geo_.sectors) {
        status2_ |= R2_OUT_OF_RANGE;
        out_.push_back(Chunk{t + wait, 0xFF, {0xFF, ERR_TOKEN_RANGE}});
        read_stalled_ = true;
        return;
    }
    uint8_t data[kBlockBytes];
    const BlockIo io = storage_->read(read_lba_++, data);
    const Time ready = t + wait + io.latency;
    if (io.status != BlockIo::ok) {
        status2_ |= R2_ERROR;
        out_.push_back(Chunk{ready, 0xFF, {0xFF, ERR_TOKEN_ECC}});
        read_stalled_ = true;  // nothing more until CMD12
        return;
    }
    send_block(data, kBlockBytes, ready, true);
}

void SdCard::stop_read() {
    reading_ = read_multi_ = read_stalled_ = false;
    out_.clear();
}

void SdCard::finish_write_block(Time t) {
    rx_ = write_ == Write::multi ? Rx::write_token : Rx::command;
    const uint16_t crc = uint16_t(wbuf_[kBlockBytes] << 8 | wbuf_[kBlockBytes + 1]);
    uint8_t response = DATA_ACCEPTED;
    // A single-block write ends its transfer as a multiple-block write's stop token does.
    Time busy = t + cfg_.timing.write_busy + (write_ == Write::single ? cfg_.timing.stop_busy : 0);
    if (crc_on_ && crc != crc16(wbuf_, kBlockBytes)) {
        response = DATA_CRC_ERROR;
    } else if (write_lba_ >= geo_.sectors) {
        status2_ |= R2_OUT_OF_RANGE;
        response = DATA_WRITE_ERROR;
    } else if (!storage_->writable()) {
        status2_ |= R2_WP_VIOLATION;
        response = DATA_WRITE_ERROR;
    } else {
        const BlockIo io = storage_->write(write_lba_, wbuf_);
        if (io.status == BlockIo::power_lost) {
            ++board_.counters().sectors_written;
            phase_ = Phase::dead;
            out_.clear();
            return;
        }
        if (io.status == BlockIo::ok) {
            ++board_.counters().sectors_written;
            ++written_ok_;
        } else {
            status2_ |= R2_ERROR;
            response = DATA_WRITE_ERROR;
        }
        busy += io.latency;
    }
    ++write_lba_;
    if (write_ == Write::single) write_ = Write::none;
    // The data response follows the CRC at once, then busy while programming.
    out_.push_back(Chunk{t, 0xFF, {response}});
    if (response == DATA_ACCEPTED) busy_until(busy);
}

int SdCard::erase(Time t) {
    if (!erase_first_set_ || !erase_last_set_) {
        erase_first_set_ = erase_last_set_ = false;
        reply({R1_ERASE_SEQ}, t);
        return R1_ERASE_SEQ;
    }
    erase_first_set_ = erase_last_set_ = false;
    if (erase_first_ > erase_last_) {
        reply({R1_PARAM}, t);
        return R1_PARAM;
    }
    reply({0}, t);
    if (!storage_->writable()) {
        status2_ |= R2_WP_ERASE_SKIP;
        return 0;
    }
    const BlockIo io = storage_->erase(erase_first_, erase_last_ - erase_first_ + 1);
    if (io.status != BlockIo::ok) status2_ |= R2_ERROR;
    busy_until(t + cfg_.timing.erase_busy + io.latency);
    return 0;
}

// ---- output ----------------------------------------------------------------

// A response after one byte of response time (NCR).
void SdCard::reply(std::vector<uint8_t> bytes, Time t) {
    bytes.insert(bytes.begin(), 0xFF);
    out_.push_back(Chunk{t, 0xFF, std::move(bytes)});
}

void SdCard::send_block(const uint8_t* data, size_t n, Time ready, bool sector) {
    Chunk c{ready, 0xFF, {}, 0, sector};
    c.bytes.reserve(n + 4);
    c.bytes.push_back(0xFF);
    c.bytes.push_back(TOKEN_SINGLE);
    c.bytes.insert(c.bytes.end(), data, data + n);
    const uint16_t crc = crc16(data, n);
    c.bytes.push_back(uint8_t(crc >> 8));
    c.bytes.push_back(uint8_t(crc));
    out_.push_back(std::move(c));
}

void SdCard::busy_until(Time t) { out_.push_back(Chunk{t, 0x00, {}}); }

}  // namespace sim
