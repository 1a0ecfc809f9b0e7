// The firmware's card driver (disk_initialize, disk_read, ...) against the
// card model on SSP0 of the simulated board, with the system tick running.
#include <gtest/gtest.h>

#include <vector>

#include "LPC17xx.h"
#include "board/mini_dk.h"
#include "board_fixture.h"
#include "devices/sdcard.h"
#include "diskio.h"
#include "periph/ssp.h"

using namespace sim;

namespace {

// Between SSP0 and the card: counts frames by size.
struct Tap : SpiDevice {
    SdCard* card = nullptr;
    unsigned wide_frames = 0;
    uint32_t exchange(const SpiFrame& f) override { return exchange_at(f, 0); }
    uint32_t exchange_at(const SpiFrame& f, uint64_t when) override {
        if (f.bits == 16) ++wide_frames;
        return card->exchange_at(f, when);
    }
    void select(bool a) override { card->select(a); }
    void clocks(unsigned n) override { card->clocks(n); }
};

class DriverTest : public BoardTest {
protected:
    void SetUp() override {
        BoardTest::SetUp();
        start_tick();
        // The driver's state outlives boards: an empty socket sets it back to "no card, not initialised".
        disk_initialize(0);
        ASSERT_EQ(disk_status(0), STA_NODISK | STA_NOINIT);
    }

    // A new board and an empty socket, for each case of a table.
    void fresh() {
        TearDown();
        SetUp();
    }

    // A card of this kind in the socket; the tick sees it within 1 ms.
    SdCard& insert(CardKind kind, uint64_t sectors = 131072, CardConfig cfg = {}) {
        cfg.kind = kind;
        auto ram = std::make_unique<RamBlocks>(sectors);
        ram_blocks = ram.get();
        auto faulty = std::make_unique<FaultyBlocks>(std::move(ram));
        faults = faulty.get();
        std::string err;
        auto made = SdCard::make(board(), std::move(faulty), cfg, err);
        EXPECT_TRUE(made) << err;
        card = &board().own(std::move(made));
        mini_dk::wire_card_detect(board(), *card);
        card->on_command = [this](const SdCard::Command& c) { log.push_back(c); };
        tap.card = card;
        ssp0(board()).attach(tap, mini_dk::kCardBus);
        idle_for(2 * kMs);
        return *card;
    }
    SdCard& ready_card(CardKind kind, uint64_t sectors = 131072, CardConfig cfg = {}) {
        SdCard& c = insert(kind, sectors, cfg);
        EXPECT_EQ(disk_initialize(0), 0);
        log.clear();
        return c;
    }
    // Commands the card received, by index (application commands + 100, their CMD55 left out).
    std::vector<int> indices() const {
        std::vector<int> v;
        for (auto& c : log)
            if (c.index != 55) v.push_back(c.index + (c.app ? 100 : 0));
        return v;
    }
    DWORD ioctl_dword(BYTE cmd) {
        DWORD v = 0;
        EXPECT_EQ(disk_ioctl(0, cmd, &v), RES_OK) << int(cmd);
        return v;
    }

    SdCard* card = nullptr;
    RamBlocks* ram_blocks = nullptr;
    FaultyBlocks* faults = nullptr;
    Tap tap;
    std::vector<SdCard::Command> log;
};

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(seed + i * 13 + i / 512);
    return v;
}

// Each kind is identified with its own type bits and its real size; a wrong
// branch of the identification would show another "Media type" or size.
TEST_F(DriverTest, IdentifiesEachKindWithItsTypeSizeAndEraseBlock) {
    struct Case {
        CardKind kind;
        uint64_t sectors;
        BYTE type;
        DWORD erase_block;
    } cases[] = {
        {CardKind::mmc, 262144, CT_MMC, 16 * 32},            // erase groups of the CSD
        {CardKind::sdv1, 131072, CT_SD1, 128},               // SECTOR_SIZE + 1
        {CardKind::sdsc, 1966080, CT_SD2, 16u << 9},         // AU_SIZE 9 (4 MiB)
        {CardKind::sdhc, 15523840, CT_SD2 | CT_BLOCK, 16u << 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(card_kind_name(c.kind));
        fresh();
        insert(c.kind, c.sectors);
        ASSERT_EQ(disk_initialize(0), 0);
        BYTE type = 0;
        ASSERT_EQ(disk_ioctl(0, MMC_GET_TYPE, &type), RES_OK);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(ioctl_dword(GET_SECTOR_COUNT), c.sectors);
        EXPECT_EQ(ioctl_dword(GET_BLOCK_SIZE), c.erase_block);
        EXPECT_EQ(SSP0CPSR, 2u) << "the fast clock after identification";
    }
}

// The size and erase-block examples: CSD v2 C_SIZE 15159, CSD v1 C_SIZE 3839
// with C_SIZE_MULT 7, and AU_SIZE 4.
TEST_F(DriverTest, CsdAndAuSizeExamples) {
    ready_card(CardKind::sdhc, 15523840);
    BYTE csd[16];
    ASSERT_EQ(disk_ioctl(0, MMC_GET_CSD, csd), RES_OK);
    EXPECT_EQ(csd[9] + 256u * csd[8] + 65536u * (csd[7] & 0x3F), 15159u);
    EXPECT_EQ(ioctl_dword(GET_SECTOR_COUNT), 15523840u);

    fresh();
    ready_card(CardKind::sdsc, 1966080);
    EXPECT_EQ(ioctl_dword(GET_SECTOR_COUNT), 1966080u);

    fresh();
    CardConfig cfg;
    cfg.au_size = 4;
    ready_card(CardKind::sdhc, 131072, cfg);
    EXPECT_EQ(ioctl_dword(GET_BLOCK_SIZE), 256u);
}

// Byte-addressed cards get sector x 512, block-addressed ones the sector.
TEST_F(DriverTest, AddressesFollowTheCardType) {
    for (CardKind kind : {CardKind::sdsc, CardKind::sdhc}) {
        fresh();
        ready_card(kind);
        std::vector<uint8_t> buf(512 * 2);
        ASSERT_EQ(disk_read(0, buf.data(), 3, 1), RES_OK);
        ASSERT_EQ(disk_write(0, buf.data(), 3, 2), RES_OK);
        const uint32_t want = kind == CardKind::sdhc ? 3 : 1536;
        ASSERT_GE(log.size(), 3u);
        EXPECT_EQ(log.front().index, 17);
        EXPECT_EQ(log.front().arg, want);
        EXPECT_EQ(log.back().index, 25);
        EXPECT_EQ(log.back().arg, want);
        EXPECT_EQ(log[log.size() - 2].index, 23) << "ACMD23 with the count before CMD25";
        EXPECT_EQ(log[log.size() - 2].arg, 2u);
    }
}

// Runs of sectors move intact both ways through the multiple-block commands.
TEST_F(DriverTest, SectorsRoundTrip) {
    ready_card(CardKind::sdhc);
    const std::vector<uint8_t> out = pattern(32 * 512, 3);
    ASSERT_EQ(disk_write(0, out.data(), 100, 32), RES_OK);
    std::vector<uint8_t> in(out.size());
    ASSERT_EQ(disk_read(0, in.data(), 100, 32), RES_OK);
    EXPECT_EQ(in, out);
    EXPECT_EQ(indices(), (std::vector<int>{123, 25, 18, 12}));
    ASSERT_EQ(disk_read(0, in.data(), 131, 1), RES_OK);
    EXPECT_TRUE(std::equal(in.begin(), in.begin() + 512, out.end() - 512));
    EXPECT_EQ(SSP0CR0, 0x0007u) << "back to 8-bit frames";
    EXPECT_EQ(SSP0SR & (1u << 2), 0u) << "nothing left in the receive FIFO";
}

// Arguments and states the interface refuses before any command is sent.
TEST_F(DriverTest, RefusesBadArgumentsAndUninitialisedDrives) {
    std::vector<uint8_t> buf(512);
    WORD size = 0;
    EXPECT_EQ(disk_initialize(1), STA_NOINIT);
    EXPECT_EQ(disk_status(0), STA_NODISK | STA_NOINIT) << "drive 1 leaves Stat alone";
    insert(CardKind::sdhc);
    EXPECT_EQ(disk_status(0), STA_NOINIT);
    EXPECT_EQ(disk_read(0, buf.data(), 0, 1), RES_NOTRDY);
    EXPECT_EQ(disk_ioctl(0, GET_SECTOR_SIZE, &size), RES_NOTRDY);
    EXPECT_EQ(disk_ioctl(0, CTRL_POWER, nullptr), RES_NOTRDY);
    ASSERT_EQ(disk_initialize(0), 0);
    log.clear();
    EXPECT_EQ(disk_read(0, buf.data(), 0, 0), RES_PARERR);
    EXPECT_EQ(disk_read(1, buf.data(), 0, 1), RES_PARERR);
    EXPECT_EQ(disk_write(0, buf.data(), 0, 0), RES_PARERR);
    EXPECT_EQ(disk_ioctl(0, GET_SECTOR_SIZE, &size), RES_OK);
    EXPECT_EQ(size, 512);
    EXPECT_EQ(disk_ioctl(0, CTRL_POWER, nullptr), RES_PARERR);
    EXPECT_EQ(disk_ioctl(0, 9, nullptr), RES_PARERR);
    EXPECT_TRUE(log.empty()) << "none of these reaches the card";
}

// A multiple-block read whose second block fails still ends with CMD12 and
// reports the error; a missing CMD12 leaves the card sending data.
TEST_F(DriverTest, FailedMultipleReadStillSendsCmd12) {
    struct Case {
        FaultyBlocks::Fault fault;
        Time at_least;
    } cases[] = {
        {FaultyBlocks::Fault::read_delay, 199 * kMs},   // no token within 200 ticks of 1 ms
        {FaultyBlocks::Fault::read_error, 0},           // an error token
    };
    for (const Case& c : cases) {
        fresh();
        ready_card(CardKind::sdhc);
        faults->inject(c.fault, faults->counts().reads + 2, 300 * kMs);
        std::vector<uint8_t> buf(4 * 512);
        const Time t0 = board().now();
        EXPECT_EQ(disk_read(0, buf.data(), 0, 4), RES_ERROR);
        EXPECT_GE(board().now() - t0, c.at_least);
        EXPECT_EQ(indices(), (std::vector<int>{18, 12}));
        EXPECT_EQ(disk_read(0, buf.data(), 0, 1), RES_OK) << "the card is usable afterwards";
    }
}

// The stop token waits at most 500 ms for the card to finish the last block.
TEST_F(DriverTest, StopTokenFailsTheWriteWhenTheCardStaysBusy) {
    struct Case {
        Time busy;
        DRESULT result;
    } cases[] = {{400 * kMs, RES_OK}, {600 * kMs, RES_ERROR}};
    for (const Case& c : cases) {
        fresh();
        ready_card(CardKind::sdhc);
        faults->inject(FaultyBlocks::Fault::write_busy, faults->counts().writes + 3, c.busy);
        const std::vector<uint8_t> out = pattern(3 * 512, 9);
        EXPECT_EQ(disk_write(0, out.data(), 10, 3), c.result) << c.busy / kMs << " ms";
        EXPECT_EQ(faults->counts().writes, 3u) << "every block went through";
    }
}

// A rejected block fails the write and is not stored; a power cut after the
// n-th block leaves the blocks before it and a card that answers nothing.
TEST_F(DriverTest, RejectedBlocksAndPowerCut) {
    ready_card(CardKind::sdsc);
    const std::vector<uint8_t> out = pattern(4 * 512, 1);
    std::vector<uint8_t> blk(512);
    faults->inject(FaultyBlocks::Fault::write_reject, faults->counts().writes + 2);
    EXPECT_EQ(disk_write(0, out.data(), 20, 3), RES_ERROR);
    ram_blocks->read(21, blk.data());
    EXPECT_EQ(blk, std::vector<uint8_t>(512, 0));

    faults->inject(FaultyBlocks::Fault::power_cut, faults->counts().writes + 2);
    EXPECT_EQ(disk_write(0, out.data(), 40, 4), RES_ERROR);
    ram_blocks->read(41, blk.data());
    EXPECT_TRUE(std::equal(blk.begin(), blk.end(), out.begin() + 512));
    ram_blocks->read(42, blk.data());
    EXPECT_EQ(blk, std::vector<uint8_t>(512, 0));
    EXPECT_EQ(disk_initialize(0), STA_NOINIT) << "no answer from a card without power";
    card->power_cycle();
    EXPECT_EQ(disk_initialize(0), 0);
}

// The tick follows the detect switch: removal sets NODISK and NOINIT within
// 1 ms, putting the card back clears only NODISK.
TEST_F(DriverTest, RemovalAndReinsertion) {
    ready_card(CardKind::sdhc);
    EXPECT_EQ(disk_status(0), 0);
    card->set_inserted(false);
    idle_for(1 * kMs);
    EXPECT_EQ(disk_status(0), STA_NODISK | STA_NOINIT);
    std::vector<uint8_t> buf(512);
    EXPECT_EQ(disk_read(0, buf.data(), 0, 1), RES_NOTRDY);
    card->set_inserted(true);
    idle_for(1 * kMs);
    EXPECT_EQ(disk_status(0), STA_NOINIT);
    EXPECT_EQ(disk_initialize(0), 0);
}

// A card that holds DO low is given 500 ms to get ready and no more; one that
// answers nothing is selected at once and gives up after 10 response bytes.
TEST_F(DriverTest, StuckLinesTimeOut) {
    ready_card(CardKind::sdhc);
    std::vector<uint8_t> buf(512);
    card->stick_output(0x00);
    Time t0 = board().now();
    EXPECT_EQ(disk_ioctl(0, CTRL_SYNC, nullptr), RES_ERROR);
    EXPECT_NEAR(double(board().now() - t0) / kMs, 500.0, 2.0);
    t0 = board().now();
    EXPECT_EQ(disk_read(0, buf.data(), 0, 1), RES_ERROR);
    EXPECT_NEAR(double(board().now() - t0) / kMs, 500.0, 2.0);
    EXPECT_TRUE(log.empty()) << "no command frame was sent";

    card->stick_output(0xFF);
    const uint64_t bytes0 = board().counters().spi_bytes;
    EXPECT_EQ(disk_read(0, buf.data(), 0, 1), RES_ERROR);
    // deselect 1, select 2, command 6, 10 response bytes, deselect 1
    EXPECT_EQ(board().counters().spi_bytes - bytes0, 20u);
}

// Erase: SD cards get CMD32/33 with (byte) addresses and CMD38; an MMC is
// refused before any command.
TEST_F(DriverTest, EraseRangesOnSdOnly) {
    ready_card(CardKind::mmc);
    DWORD range[2] = {5, 7};
    EXPECT_EQ(disk_ioctl(0, CTRL_ERASE_SECTOR, range), RES_ERROR);
    EXPECT_TRUE(log.empty());

    fresh();
    ready_card(CardKind::sdsc);
    const std::vector<uint8_t> out = pattern(4 * 512, 7);
    ASSERT_EQ(disk_write(0, out.data(), 4, 4), RES_OK);
    log.clear();
    ASSERT_EQ(disk_ioctl(0, CTRL_ERASE_SECTOR, range), RES_OK);
    EXPECT_EQ(indices(), (std::vector<int>{9, 32, 33, 38}));
    EXPECT_EQ(log[1].arg, 5u * 512);
    EXPECT_EQ(log[2].arg, 7u * 512);
    std::vector<uint8_t> blk(512);
    ram_blocks->read(4, blk.data());
    EXPECT_TRUE(std::equal(blk.begin(), blk.end(), out.begin()));
    ram_blocks->read(7, blk.data());
    EXPECT_EQ(blk, std::vector<uint8_t>(512, 0));
}

// Register reads use the block receive: a 16-byte register is exactly eight
// 16-bit frames; the SD status is 64 bytes with a 2-byte R2.
TEST_F(DriverTest, RegisterReads) {
    ready_card(CardKind::sdhc);
    BYTE reg[64];
    tap.wide_frames = 0;
    ASSERT_EQ(disk_ioctl(0, MMC_GET_CID, reg), RES_OK);
    EXPECT_EQ(tap.wide_frames, 8u);
    EXPECT_TRUE(std::equal(reg, reg + 16, card->cid()));
    ASSERT_EQ(disk_ioctl(0, MMC_GET_SDSTAT, reg), RES_OK);
    EXPECT_TRUE(std::equal(reg, reg + 64, card->sd_status()));
    ASSERT_EQ(disk_ioctl(0, MMC_GET_OCR, reg), RES_OK);
    EXPECT_EQ(reg[0], 0xC0);
    EXPECT_EQ(disk_ioctl(0, CTRL_SYNC, nullptr), RES_OK);
}

// Identification that cannot finish leaves the drive uninitialised: an empty
// socket after its 10 ms, a card slower than 1 s.
TEST_F(DriverTest, FailedIdentification) {
    Time t0 = board().now();
    EXPECT_EQ(disk_initialize(0), STA_NODISK | STA_NOINIT);
    EXPECT_NEAR(double(board().now() - t0) / kMs, 10.0, 1.0);

    CardConfig slow;
    slow.timing.init = 1500 * kMs;
    insert(CardKind::sdv1, 131072, slow);
    EXPECT_EQ(disk_initialize(0), STA_NOINIT);
    BYTE type = 0xFF;
    EXPECT_EQ(disk_ioctl(0, MMC_GET_TYPE, &type), RES_NOTRDY);
    EXPECT_EQ(SSP0CPSR, 124u) << "the bus stays at the slow clock";
}

}  // namespace
