// An SD or MMC card in SPI mode, as the SD Physical Layer Simplified
// Specification describes it, in a socket with a card-detect switch.
//
// The card sits on a block device (sdcard_blocks.h) and answers byte by byte
// on MISO while it reads MOSI: power-up after 74 clocks with CS high, CMD0
// into SPI mode, the identification commands of its kind, R1/R1b/R2/R3/R7
// responses, CSD/CID/SD status/SCR as data blocks with CRC, single and
// multiple block reads and writes with their tokens, the data response and
// busy, erase, and illegal-command answers.
//
//   kind  what it is                       CMD8     ACMD41   addresses  CSD
//   mmc   MMC version 3                    illegal  illegal  bytes      v1 (structure 2)
//   sdv1  SD version 1                     illegal  yes      bytes      v1
//   sdsc  SD version 2, standard capacity  R7 echo  yes      bytes      v1
//   sdhc  SD version 2, high capacity      R7 echo  HCS set  blocks     v2
//
// Timing: by default the card has no access delays (data tokens and ready
// come at once) and only its initialisation takes time, 1 ms from the first
// ACMD41 or CMD1; CardTiming::typical() gives delays of a typical card.
// Faults for tests: on the block device (FaultyBlocks) and on the line here.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/board.h"
#include "devices/sdcard_blocks.h"
#include "periph/spi.h"

namespace sim {

enum class CardKind : uint8_t { mmc, sdv1, sdsc, sdhc };

// The SD commands that the card answers in SPI mode, by their standard names:
// CMDn, and ACMDn (after APP_CMD).
namespace sd_cmd {
enum : uint8_t {
    GO_IDLE_STATE = 0, SEND_OP_COND = 1, SEND_IF_COND = 8, SEND_CSD = 9, SEND_CID = 10,
    STOP_TRANSMISSION = 12, SEND_STATUS = 13, SET_BLOCKLEN = 16, READ_SINGLE_BLOCK = 17,
    READ_MULTIPLE_BLOCK = 18, WRITE_BLOCK = 24, WRITE_MULTIPLE_BLOCK = 25, ERASE_WR_BLK_START = 32,
    ERASE_WR_BLK_END = 33, ERASE = 38, APP_CMD = 55, READ_OCR = 58, CRC_ON_OFF = 59,
};
}  // namespace sd_cmd
namespace sd_acmd {
enum : uint8_t {
    SD_STATUS = 13, SEND_NUM_WR_BLOCKS = 22, SET_WR_BLK_ERASE_COUNT = 23, SD_SEND_OP_COND = 41,
    SET_CLR_CARD_DETECT = 42, SEND_SCR = 51,
};
}  // namespace sd_acmd
bool parse_card_kind(const std::string& text, CardKind& kind);
const char* card_kind_name(CardKind kind);

struct CardTiming {
    Time init = 1 * kMs;    // ACMD41 / CMD1 answer "idle" for this long after the first of them
    Time read_access = 0;   // before the first data block of a read command
    Time read_gap = 0;      // before each further block of a multiple-block read
    Time write_busy = 0;    // busy after each written block, added to what the storage reports
    Time stop_busy = 0;     // busy after the stop token of a multiple-block write, and after a single-block write
    Time erase_busy = 0;    // busy after CMD38
    // A typical card on a fast SPI host, calibrated against published
    // measurements (the README names them): 100 ms to initialise, 300 us to the
    // first block of a read and 40 us between the blocks of a multiple-block
    // read, 40 us busy per written block and 0.5 ms at the end of a write,
    // 5 ms per erase. Multiple-block transfers of 16 KiB reach about three
    // quarters of the bus rate with it, as good cards do.
    static CardTiming typical();
};

struct CardConfig {
    CardKind kind = CardKind::sdhc;
    CardTiming timing;
    uint8_t au_size = 0;                       // SD status AU_SIZE; 0: the largest allowed for the capacity
};

// How the CSD describes a card of a given image size.
struct CardGeometry {
    uint64_t sectors = 0;     // the card's address range; at most the image's sectors
    uint32_t c_size = 0;
    uint8_t c_size_mult = 0;  // CSD version 1 only
    uint8_t read_bl_len = 9;  // CSD version 1 only
};
// Whether an image of `bytes` can back a card of this kind; false with a message.
// Byte-addressed kinds hold 2 KiB to 2 GiB; sdhc 512 KiB to 2 TiB, in steps of 512 KiB.
bool card_geometry(CardKind kind, uint64_t bytes, CardGeometry& geometry, std::string& error);

// A Device only so that the board can own it; it has no registers on the bus.
// SpiDevice first: the bus calls the part for every frame, without a this-adjusting thunk.
class SdCard : public SpiDevice, public Device {
public:
    // The card, inserted, on storage; null with a message when the storage
    // does not suit the kind.
    static std::unique_ptr<SdCard> make(Board& board, std::unique_ptr<BlockDevice> storage, const CardConfig& config,
                                        std::string& error);
    ~SdCard() override;
    const char* name() const override { return "SD card"; }
    uint32_t read(uint32_t, unsigned) override { return 0; }
    void write(uint32_t, uint32_t, unsigned) override {}

    // The bus (SpiDevice).
    uint32_t exchange(const SpiFrame& frame) override { return exchange_at(frame, board_.now()); }
    uint32_t exchange_at(const SpiFrame& frame, uint64_t when) override;
    void select(bool active) override;
    void clocks(unsigned cycles) override;

    // The socket. Taking the card out cuts its power; putting it in powers it up afresh.
    // The socket's detect switch follows through on_socket (wired by the board).
    void set_inserted(bool in);
    std::function<void(bool inserted)> on_socket;
    bool inserted() const { return inserted_; }
    void power_cycle();   // supply off and on again, the card staying in

    // Faults of the line.
    void hold_busy(Time duration);   // DO held low from now for duration, whatever the card does
    void stick_output(int byte);     // DO stuck at byte for good (0x00, 0xFF); -1 releases it
    void drop_responses(unsigned n); // the next n commands are not answered

    // What tests look at.
    struct Command {
        uint8_t index;
        bool app;       // sent after CMD55
        uint32_t arg;
        int r1;         // the R1 byte answered, or -1 for none
        Time when;
    };
    std::function<void(const Command&)> on_command;
    CardKind kind() const { return cfg_.kind; }
    const CardGeometry& geometry() const { return geo_; }
    bool powered() const { return phase_ != Phase::off && phase_ != Phase::dead; }
    bool in_spi_mode() const { return phase_ == Phase::idle || phase_ == Phase::ready; }
    bool ready() const { return phase_ == Phase::ready; }
    bool write_protected() const { return !storage_->writable(); }
    const uint8_t* csd() const { return csd_; }
    const uint8_t* cid() const { return cid_; }
    const uint8_t* sd_status() const { return sd_status_; }
    uint32_t ocr() const;
    BlockDevice& storage() { return *storage_; }
    // The fault wrapper when the storage is one (as the front end makes it), else null.
    FaultyBlocks* faults() { return dynamic_cast<FaultyBlocks*>(storage_.get()); }

    // Checksums of the SD bus: CRC7 of commands and registers, CRC16 of data.
    static uint8_t crc7(const uint8_t* data, size_t n);
    static uint16_t crc16(const uint8_t* data, size_t n);

private:
    enum class Phase : uint8_t { off, powering, sd_mode, idle, ready, dead };
    enum class Rx : uint8_t { command, write_token, write_data };
    enum class Write : uint8_t { none, single, multi };
    // Bytes the card sends, not before a time; `filler` goes out while it waits.
    struct Chunk {
        Time not_before;
        uint8_t filler;
        std::vector<uint8_t> bytes;
        unsigned pos = 0;
        bool sector = false;   // a sector's data block: counted when fully sent
    };

    SdCard(Board& board, std::unique_ptr<BlockDevice> storage, const CardConfig& config, const CardGeometry& geo);
    void build_registers();
    void power_on();
    void go_idle();
    void stop_read();

    uint32_t exchange_bytes(const SpiFrame& frame, uint64_t when);   // exchange_at but for a bulk frame
    bool stream(uint32_t mosi, unsigned n, Time t, uint32_t& out);
    bool absorb(uint32_t mosi, unsigned n, Time t, uint32_t& out);
    void end_bulk() { window.bytes = nullptr; }
    uint8_t byte(uint8_t in, Time t);
    uint8_t next_out(Time t);
    void take(uint8_t in, Time t);
    void execute(Time t);
    int command(uint8_t index, uint32_t arg, Time t);
    int app_command(uint8_t index, uint32_t arg, Time t);
    bool init_step(uint32_t arg, Time t);
    int address(uint32_t arg, uint64_t& lba) const;
    int start_read(uint32_t arg, bool multi, Time t);
    void queue_sector(Time t, Time wait);
    void finish_write_block(Time t);
    int erase(Time t);

    void reply(std::vector<uint8_t> bytes, Time t);
    void send_block(const uint8_t* data, size_t n, Time ready, bool sector = false);
    void busy_until(Time t);

    Board& board_;
    std::unique_ptr<BlockDevice> storage_;
    CardConfig cfg_;
    CardGeometry geo_;
    uint8_t csd_[16] = {}, cid_[16] = {}, scr_[8] = {}, sd_status_[64] = {};

    bool inserted_ = false;
    Phase phase_ = Phase::off;
    unsigned clocks_ = 0;
    Time init_start_ = kNever;
    bool cmd8_ok_ = false, crc_on_ = false, app_ = false;
    uint8_t status2_ = 0;    // second byte of R2: errors since the last CMD13

    uint8_t cmd_[6] = {};
    unsigned cmd_len_ = 0;
    Rx rx_ = Rx::command;

    bool reading_ = false, read_multi_ = false, read_stalled_ = false;
    uint64_t read_lba_ = 0;
    Write write_ = Write::none;
    uint64_t write_lba_ = 0;
    uint32_t written_ok_ = 0;   // blocks accepted by the last multiple-block write (ACMD22)
    uint8_t wbuf_[kBlockBytes + 2] = {};   // a block and its CRC as they come in
    unsigned wlen_ = 0;
    uint64_t erase_first_ = 0, erase_last_ = 0;
    bool erase_first_set_ = false, erase_last_set_ = false;

    std::deque<Chunk> out_;
    Time held_until_ = 0;
    int stuck_ = -1;
    unsigned drop_ = 0;
    uint8_t in_acc_ = 0, out_cur_ = 0xFF;
    unsigned bit_ = 0;   // bit position within the current byte, for frames that are not whole bytes
    // A data block in bulk: after stream() or absorb() found the card's state
    // fit for it, the window (SpiDevice::window) lies open on the chunk being
    // sent or on the block buffer, and the frames that follow go straight to it,
    // until a frame it does not fit, or anything else that reaches the card, ends it.
};

}  // namespace sim
