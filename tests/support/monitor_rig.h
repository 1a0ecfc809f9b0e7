// The monitor on a simulated board with a card in the socket, run in-process: console
// lines go straight into the command dispatch and the text comes back as a string.
// The card's storage is a pristine image under a layer of changes, so each rig starts
// from the same card at the cost of the sectors it writes; faults are injected on the
// storage (FaultyBlocks) and on the card's line (SdCard).
//
// The firmware's globals exist once per process: one rig at a time.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/board.h"
#include "devices/sdcard.h"

// Sectors of a pristine image, and on top of them what was written since.
class OverlayBlocks : public sim::BlockDevice {
public:
    explicit OverlayBlocks(std::shared_ptr<const std::vector<uint8_t>> base) : base_(std::move(base)) {}
    uint64_t blocks() const override { return base_->size() / sim::kBlockBytes; }
    bool writable() const override { return true; }
    sim::BlockIo read(uint64_t lba, uint8_t* out) override;
    sim::BlockIo write(uint64_t lba, const uint8_t* in) override;
    // The whole image as it stands.
    std::vector<uint8_t> image() const;
    size_t changed() const { return top_.size(); }

private:
    std::shared_ptr<const std::vector<uint8_t>> base_;
    std::map<uint64_t, std::vector<uint8_t>> top_;
};

// Thrown out of the firmware when the board faults or passes its time limit.
struct RigStop : std::runtime_error {
    enum Kind { fault, time_limit } kind;
    RigStop(Kind k, const std::string& what) : std::runtime_error(what), kind(k) {}
};

class MonitorRig {
public:
    // A fresh board running the monitor's start-up (tick, clock, console; no display
    // bring-up), the driver set back to "no card", then this card inserted.
    MonitorRig(std::shared_ptr<const std::vector<uint8_t>> image, sim::CardKind kind = sim::CardKind::sdhc);
    ~MonitorRig();
    MonitorRig(const MonitorRig&) = delete;
    MonitorRig& operator=(const MonitorRig&) = delete;

    // Types the text (lines ended by '\n', which goes in as CR) and runs each line as the
    // prompt loop does, until the text is used up. Returns what the console printed,
    // CR LF turned into LF, prompts included. A fault or the time limit throws RigStop.
    std::string type(const std::string& text);
    // Virtual time allowed to each line of type() (0: none); past it RigStop is thrown.
    sim::Time line_limit = 0;
    // The longest virtual time one line of type() has taken so far.
    sim::Time longest_line = 0;
    // Called before each line is run; may change it (an empty line runs nothing).
    std::function<void(std::string& line)> filter;

    sim::Board& board() { return *board_; }
    sim::SdCard& card() { return *card_; }
    sim::FaultyBlocks& faults() { return *faults_; }
    OverlayBlocks& storage() { return *overlay_; }

private:
    std::unique_ptr<sim::Board> board_;
    sim::SdCard* card_ = nullptr;
    sim::FaultyBlocks* faults_ = nullptr;
    OverlayBlocks* overlay_ = nullptr;
};

// An image of `sectors` made by the firmware itself on a card: formatted with
// f_mkfs(0, rule, au), then `fill` typed at the monitor (after "fi 0"), then `more` called
// (it may use the FAT kit on the mounted volume).
std::vector<uint8_t> make_card_image(uint64_t sectors, uint8_t rule, uint16_t au, const std::string& fill,
                                     const std::function<void()>& more = {});
