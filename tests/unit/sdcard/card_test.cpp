// The SD/MMC card model against the SPI-mode protocol, byte by byte.
#include <gtest/gtest.h>

#include <functional>

#include <fcntl.h>
#include <unistd.h>

#include "card_host.h"
#include "periph/gpio.h"
#include "support/test_tmp.h"

using namespace sim;

namespace {

constexpr uint8_t IDLE = 0x01, ILLEGAL = 0x04, COM_CRC = 0x08, ERASE_SEQ = 0x10, ADDRESS = 0x20, PARAM = 0x40;

unsigned bits(const uint8_t* reg, unsigned width, unsigned hi, unsigned lo) {
    unsigned v = 0;
    for (unsigned b = hi + 1; b-- > lo;) v = v << 1 | ((reg[(width - 1 - b) / 8] >> (b % 8)) & 1u);
    return v;
}

// Known check bytes of the SD bus: a wrong CRC7 makes every card refuse CMD0 and CMD8.
TEST(CardCrc, MatchesTheBusCheckValues) {
    const uint8_t cmd0[5] = {0x40, 0, 0, 0, 0}, cmd8[5] = {0x48, 0, 0, 0x01, 0xAA};
    EXPECT_EQ(SdCard::crc7(cmd0, 5) << 1 | 1, 0x95);
    EXPECT_EQ(SdCard::crc7(cmd8, 5) << 1 | 1, 0x87);
    const std::vector<uint8_t> ones(512, 0xFF);
    EXPECT_EQ(SdCard::crc16(ones.data(), ones.size()), 0x7FA1);
    // The standard check string, of odd length: the CRC taken two bytes at a time must end on the last byte.
    const uint8_t check[9] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(SdCard::crc16(check, sizeof check), 0x31C3);
}

// The CSD must describe the image: a wrong split of the size makes the firmware
// report another capacity than the image has.
TEST(CardGeometry, DescribesTheImageInTheFieldsOfItsKind) {
    struct Case {
        CardKind kind;
        uint64_t bytes;
        uint64_t sectors;
        uint32_t c_size;
        unsigned mult, bl_len;
    } cases[] = {
        {CardKind::sdhc, 64ull << 20, 131072, 127, 0, 9},
        {CardKind::sdhc, 15523840ull * 512, 15523840, 15159, 0, 9},
        {CardKind::sdsc, 1966080ull * 512, 1966080, 3839, 7, 9},
        {CardKind::sdsc, 64ull << 20, 131072, 4095, 3, 9},
        {CardKind::sdv1, 2ull << 30, 4194304, 4095, 7, 10},
        {CardKind::mmc, 2048, 4, 0, 0, 9},
        {CardKind::mmc, 1001 * 512, 1000, 249, 0, 9},            // not describable: the last sector is cut
        {CardKind::sdhc, (1024 + 1000) * 512, 1024, 0, 0, 9},     // the CSD v2 unit is 512 KiB
    };
    for (const Case& c : cases) {
        CardGeometry g;
        std::string err;
        ASSERT_TRUE(card_geometry(c.kind, c.bytes, g, err)) << err;
        EXPECT_EQ(g.sectors, c.sectors) << c.bytes;
        EXPECT_EQ(g.c_size, c.c_size) << c.bytes;
        if (c.kind != CardKind::sdhc) {
            EXPECT_EQ(g.c_size_mult, c.mult) << c.bytes;
            EXPECT_EQ(g.read_bl_len, c.bl_len) << c.bytes;
        }
    }
}

// Images that no card of the kind can have are refused with a reason.
TEST(CardGeometry, RefusesSizesOutsideTheKind) {
    struct Case {
        CardKind kind;
        uint64_t bytes;
        const char* says;
    } cases[] = {
        {CardKind::sdhc, 1000, "not a whole number"},
        {CardKind::sdhc, 256 * 1024, "too small for an sdhc card"},
        {CardKind::sdsc, 1024, "too small for an sdsc card"},
        {CardKind::sdv1, (2ull << 30) + 512, "too large for an sdv1 card"},
        {CardKind::mmc, 4ull << 30, "too large for an mmc card"},
        {CardKind::sdhc, 0, "too small"},
    };
    for (const Case& c : cases) {
        CardGeometry g;
        std::string err;
        EXPECT_FALSE(card_geometry(c.kind, c.bytes, g, err)) << c.bytes;
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
    }
}

// Each kind answers the identification commands as its standard says; the
// firmware tells the kinds apart by exactly these answers.
TEST(CardIdentification, EachKindAnswersAsItsStandardSays) {
    struct Case {
        CardKind kind;
        int cmd8;            // R1 of CMD8 with 0x1AA
        int acmd41_prefix;   // R1 of CMD55 in the idle state
        int acmd41;          // R1 of ACMD41 (once, at once)
        uint32_t ocr_ready;  // OCR after identification
    } cases[] = {
        {CardKind::mmc, IDLE | ILLEGAL, IDLE, IDLE | ILLEGAL, 0x80FF8000u},
        {CardKind::sdv1, IDLE | ILLEGAL, IDLE, IDLE, 0x80FF8000u},
        {CardKind::sdsc, IDLE, IDLE, IDLE, 0x80FF8000u},
        {CardKind::sdhc, IDLE, IDLE, IDLE, 0xC0FF8000u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(card_kind_name(c.kind));
        CardHost h(c.kind);
        h.card->clocks(80);
        h.card->select(true);
        ASSERT_EQ(h.cmd(0, 0), IDLE);
        ASSERT_EQ(h.cmd(8, 0x1AA), c.cmd8);
        if (c.cmd8 == IDLE) {
            EXPECT_EQ(h.bytes(4), (std::vector<uint8_t>{0x00, 0x00, 0x01, 0xAA}));
        }
        EXPECT_EQ(h.cmd(55, 0), c.acmd41_prefix);
        EXPECT_EQ(h.cmd(41, 0x40000000u), c.acmd41);
        EXPECT_EQ(h.cmd(58, 0), IDLE);
        const std::vector<uint8_t> busy_ocr = h.bytes(4);
        EXPECT_EQ(busy_ocr[0] & 0x80, 0) << "the OCR says ready before the card is";
        h.identify();
        ASSERT_EQ(h.cmd(58, 0), 0);
        const std::vector<uint8_t> o = h.bytes(4);
        EXPECT_EQ(uint32_t(o[0]) << 24 | o[1] << 16 | o[2] << 8 | o[3], c.ocr_ready);
    }
}

// ACMD41 answers "idle" for the initialisation time, then 0; a host that polls
// only once would take a card for dead.
TEST(CardIdentification, StaysBusyForItsInitialisationTime) {
    CardConfig cfg;
    cfg.timing.init = 5 * kMs;
    CardHost h(CardKind::sdv1, 131072, cfg);
    h.card->clocks(80);
    h.card->select(true);
    ASSERT_EQ(h.cmd(0, 0), IDLE);
    EXPECT_EQ(h.acmd(41, 0), IDLE);
    h.wait(4900 * kUs);
    EXPECT_EQ(h.acmd(41, 0), IDLE);
    h.wait(200 * kUs);
    EXPECT_EQ(h.acmd(41, 0), 0);
    EXPECT_TRUE(h.card->ready());
}

// An SDHC card never gets ready for a host that did not ask for high capacity,
// or that skipped CMD8; a model that did would hide a driver without CMD8.
TEST(CardIdentification, HighCapacityNeedsCmd8AndHcs) {
    for (bool with_cmd8 : {false, true}) {
        CardHost h(CardKind::sdhc);
        h.card->clocks(80);
        h.card->select(true);
        ASSERT_EQ(h.cmd(0, 0), IDLE);
        if (with_cmd8) {
            ASSERT_EQ(h.cmd(8, 0x1AA), IDLE);
            h.bytes(4);
        }
        for (int i = 0; i < 30; ++i, h.wait(kMs)) ASSERT_EQ(h.acmd(41, with_cmd8 ? 0 : 0x40000000u), IDLE);
    }
}

// Power-up: the card listens only after 74 clocks with CS high, and in SD mode
// only a CMD0 with a good CRC moves it into SPI mode.
TEST(CardPowerUp, NeedsSeventyFourClocksAndAGoodCmd0) {
    CardHost h(CardKind::sdhc);
    h.card->clocks(73);
    h.card->select(true);
    EXPECT_EQ(h.cmd(0, 0), -1);
    h.card->select(false);
    h.card->clocks(1);
    h.card->select(true);
    EXPECT_EQ(h.cmd(8, 0x1AA), -1) << "SD mode answers nothing but CMD0";
    EXPECT_EQ(h.cmd(0, 0, false), -1) << "a CMD0 with a bad CRC does not reach SPI mode";
    EXPECT_EQ(h.cmd(0, 0), IDLE);
    EXPECT_TRUE(h.card->in_spi_mode());
}

// Commands the card cannot take in its state, or with bad arguments, get the
// R1 error bit the standard gives them.
TEST(CardCommands, RefusedCommandsCarryTheirErrorBits) {
    struct Case {
        CardKind kind;
        bool identified;
        uint8_t index;
        uint32_t arg;
        int r1;
    } cases[] = {
        {CardKind::sdhc, false, 17, 0, IDLE | ILLEGAL},     // no reading in the idle state
        {CardKind::sdhc, false, 9, 0, IDLE | ILLEGAL},
        {CardKind::sdhc, true, 8, 0x1AA, ILLEGAL},          // CMD8 only in the idle state
        {CardKind::sdhc, true, 60, 0, ILLEGAL},             // no such command
        {CardKind::sdhc, true, 12, 0, ILLEGAL},             // nothing to stop
        {CardKind::mmc, true, 32, 0, ILLEGAL},              // MMC v3 has no CMD32
        {CardKind::sdsc, true, 16, 1024, PARAM},            // only 512-byte blocks
        {CardKind::sdhc, true, 16, 1024, 0},                // SDHC ignores the block length
        {CardKind::sdsc, true, 17, 100, ADDRESS},           // misaligned byte address
        {CardKind::sdsc, true, 17, 131072u * 512, PARAM},   // past the end
        {CardKind::sdhc, true, 17, 131072, PARAM},
        {CardKind::sdhc, true, 24, 131071, 0},
        {CardKind::sdhc, true, 38, 0, ERASE_SEQ},           // erase without its range
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(card_kind_name(c.kind)) + " CMD" + std::to_string(c.index));
        CardHost h(c.kind);
        if (c.identified) h.identify();
        else {
            h.card->clocks(80);
            h.card->select(true);
            h.cmd(0, 0);
        }
        EXPECT_EQ(h.cmd(c.index, c.arg), c.r1);
    }
}

// With CRC checking switched on by CMD59, a bad command CRC is refused; CMD0
// and CMD8 are checked always.
TEST(CardCommands, CrcCheckingFollowsCmd59) {
    CardHost h(CardKind::sdhc);
    h.identify();
    EXPECT_EQ(h.cmd(13, 0, false), 0);
    h.bytes(1);
    EXPECT_EQ(h.cmd(59, 1), 0);
    EXPECT_EQ(h.cmd(13, 0, false), COM_CRC);
    EXPECT_EQ(h.cmd(0, 0, false), COM_CRC);
}

// Registers come as 16-byte data blocks with a CRC16, and carry a CRC7 of their own.
TEST(CardRegisters, CsdAndCidAreDataBlocksWithTheirCrc) {
    CardHost h(CardKind::sdsc, 1966080);
    h.identify();
    std::vector<uint8_t> csd, cid;
    ASSERT_EQ(h.cmd(9, 0), 0);
    ASSERT_EQ(h.block(csd, 16), 0xFE);
    ASSERT_EQ(h.cmd(10, 0), 0);
    ASSERT_EQ(h.block(cid, 16), 0xFE);
    EXPECT_EQ(csd[15], SdCard::crc7(csd.data(), 15) << 1 | 1);
    EXPECT_EQ(cid[15], SdCard::crc7(cid.data(), 15) << 1 | 1);
    EXPECT_EQ(bits(csd.data(), 128, 127, 126), 0u);
    EXPECT_EQ(bits(csd.data(), 128, 73, 62), 3839u);   // C_SIZE
    EXPECT_EQ(bits(csd.data(), 128, 49, 47), 7u);      // C_SIZE_MULT
    EXPECT_EQ(bits(csd.data(), 128, 83, 80), 9u);      // READ_BL_LEN
    EXPECT_EQ(bits(csd.data(), 128, 46, 46), 1u);      // ERASE_BLK_EN
}

// AU_SIZE: the largest allocation unit the standard allows for the capacity,
// unless the configuration names one.
TEST(CardRegisters, SdStatusCarriesTheAllocationUnit) {
    struct Case {
        uint64_t sectors;
        uint8_t configured, au_size;
    } cases[] = {
        {131072, 0, 6},      // 64 MiB: 512 KiB
        {524288, 0, 7},      // 256 MiB: 1 MiB
        {15523840, 0, 9},    // 7.4 GiB: 4 MiB
        {1024, 0, 6},        // 512 KiB: no larger than the card
        {131072, 4, 4},
    };
    for (const Case& c : cases) {
        CardConfig cfg;
        cfg.au_size = c.configured;
        CardHost h(CardKind::sdhc, c.sectors, cfg);
        h.identify();
        ASSERT_EQ(h.acmd(13, 0), 0);
        h.bytes(1);  // second byte of R2
        std::vector<uint8_t> st;
        ASSERT_EQ(h.block(st, 64), 0xFE);
        EXPECT_EQ(st[10] >> 4, c.au_size) << c.sectors;
    }
}

// Reading: R1, then a data block per sector; a multiple-block read that runs
// off the end sends the out-of-range error token, and CMD12 stops it with a
// stuff byte before its R1.
TEST(CardData, ReadsSectorsUntilStoppedOrOutOfRange) {
    CardHost h(CardKind::sdhc, 1024);
    std::vector<uint8_t> pattern(512);
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = uint8_t(i * 7);
    h.ram_blocks->write(1022, pattern.data());
    h.identify();
    ASSERT_EQ(h.cmd(18, 1022), 0);
    std::vector<uint8_t> data;
    ASSERT_EQ(h.block(data, 512), 0xFE);
    EXPECT_EQ(data, pattern);
    ASSERT_EQ(h.block(data, 512), 0xFE);
    EXPECT_EQ(h.block(data, 512), 0x08) << "the block past the end is an out-of-range error token";
    EXPECT_EQ(h.cmd(12, 0), 0);
    EXPECT_EQ(h.board.counters().sectors_read, 2u);
    EXPECT_EQ(h.cmd(13, 0), 0);
    EXPECT_EQ(h.xchg() & 0x80, 0x80) << "SEND_STATUS reports the out-of-range error";
}

// Writing: the data response right after the CRC, busy while programming, and
// write protection refused at the card.
TEST(CardData, WritesBlocksWithDataResponseAndBusy) {
    CardConfig cfg;
    cfg.timing.write_busy = 2 * kMs;
    CardHost h(CardKind::sdsc, 131072, cfg);
    h.identify();
    const std::vector<uint8_t> data(512, 0x5A);
    ASSERT_EQ(h.cmd(25, 2 * 512), 0);
    EXPECT_EQ(h.send_block(0xFC, data) & 0x1F, 0x05);
    EXPECT_EQ(h.xchg(), 0x00) << "busy while programming";
    h.wait(2 * kMs);
    EXPECT_EQ(h.xchg(), 0xFF);
    EXPECT_EQ(h.send_block(0xFC, data) & 0x1F, 0x05);
    h.wait(2 * kMs);
    h.xchg(0xFD);
    h.bytes(2);
    EXPECT_EQ(h.acmd(22, 0), 0);
    std::vector<uint8_t> n;
    ASSERT_EQ(h.block(n, 4), 0xFE);
    EXPECT_EQ(n, (std::vector<uint8_t>{0, 0, 0, 2})) << "well-written blocks of the last write";
    std::vector<uint8_t> back(512);
    h.ram_blocks->read(3, back.data());
    EXPECT_EQ(back, data);
    EXPECT_EQ(h.board.counters().sectors_written, 2u);

    CardHost ro(CardKind::sdhc, 131072, {}, false);
    ro.identify();
    EXPECT_EQ(bits(ro.card->csd(), 128, 12, 12), 1u) << "TMP_WRITE_PROTECT";
    ASSERT_EQ(ro.cmd(24, 0), 0);
    EXPECT_EQ(ro.send_block(0xFE, data) & 0x1F, 0x0D);
}

// Faults of the storage reach the host as the protocol's errors.
TEST(CardFaults, StorageFaultsBecomeTokensResponsesAndSilence) {
    CardHost h(CardKind::sdhc);
    h.identify();
    const std::vector<uint8_t> data(512, 1);
    std::vector<uint8_t> got(512);

    h.faults->inject(FaultyBlocks::Fault::read_error, h.faults->counts().reads + 1);
    ASSERT_EQ(h.cmd(17, 0), 0);
    EXPECT_EQ(h.block(got, 512), 0x04) << "error token instead of the data";

    h.faults->inject(FaultyBlocks::Fault::write_reject, h.faults->counts().writes + 1);
    ASSERT_EQ(h.cmd(24, 7), 0);
    EXPECT_EQ(h.send_block(0xFE, data) & 0x1F, 0x0D);
    h.ram_blocks->read(7, got.data());
    EXPECT_EQ(got, std::vector<uint8_t>(512, 0)) << "a rejected block is not stored";

    h.faults->inject(FaultyBlocks::Fault::power_cut, h.faults->counts().writes + 1);
    ASSERT_EQ(h.cmd(24, 8), 0);
    EXPECT_EQ(h.send_block(0xFE, data), 0xFF) << "no data response from a card without power";
    h.ram_blocks->read(8, got.data());
    EXPECT_EQ(got, data) << "the block before the cut is stored";
    EXPECT_EQ(h.cmd(0, 0), -1);
    h.card->power_cycle();
    h.identify();
}

// Faults of the line: DO held low for a time, stuck for good, answers dropped.
TEST(CardFaults, LineFaults) {
    CardHost h(CardKind::sdhc);
    h.identify();
    h.card->hold_busy(3 * kMs);
    EXPECT_EQ(h.xchg(), 0x00);
    h.wait(3 * kMs);
    EXPECT_EQ(h.xchg(), 0xFF);
    h.card->drop_responses(1);
    EXPECT_EQ(h.cmd(13, 0), -1);
    EXPECT_EQ(h.cmd(13, 0), 0);
    h.bytes(1);
    h.card->stick_output(0x00);
    EXPECT_EQ(h.cmd(13, 0), 0x00) << "stuck low reads as an R1 of 0 and busy for ever";
    EXPECT_EQ(h.xchg(), 0x00);
}

// The detect switch follows the socket, and a card put back must power up anew.
TEST(CardSocket, RemovalCutsPowerAndReleasesDetect) {
    CardHost h(CardKind::sdhc);
    EXPECT_FALSE(h.board.gpio().level(1, 25)) << "P1.25 is low while a card is in";
    h.identify();
    h.card->set_inserted(false);
    EXPECT_TRUE(h.board.gpio().level(1, 25));
    EXPECT_FALSE(h.card->powered());
    EXPECT_EQ(h.cmd(13, 0), -1);
    h.card->set_inserted(true);
    EXPECT_FALSE(h.board.gpio().level(1, 25));
    h.card->select(true);
    EXPECT_EQ(h.cmd(0, 0), -1) << "no 74 clocks yet after re-insertion";
    h.identify();
}

// Frames that are not whole bytes are shifted bit by bit; the card sees the
// same byte stream as with 8-bit frames.
TEST(CardBus, NibbleFramesCarryTheSameBytes) {
    CardHost h(CardKind::sdhc);
    h.card->clocks(80);
    h.card->select(true);
    const uint8_t frame[6] = {0x40, 0, 0, 0, 0, 0x95};
    for (uint8_t b : frame)
        for (int shift : {4, 0}) h.card->exchange_at(SpiFrame{uint32_t(b >> shift) & 0xFu, 4, false, false}, 0);
    uint32_t r1 = 0xFF;
    for (int i = 0; i < 8 && (r1 & 0x80); ++i) {
        const uint32_t hi = h.card->exchange_at(SpiFrame{0xF, 4, false, false}, 0);
        const uint32_t lo = h.card->exchange_at(SpiFrame{0xF, 4, false, false}, 0);
        r1 = hi << 4 | lo;
    }
    EXPECT_EQ(r1, IDLE);
}


// Two bytes through the card as one 16-bit frame (the data-block bulk path)
// or as four 4-bit frames (shifted bit by bit, never the bulk path).
uint16_t pair(CardHost& h, bool wide, uint16_t out) {
    if (wide) return uint16_t(h.card->exchange_at(SpiFrame{out, 16, false, false}, h.board.now()));
    uint16_t in = 0;
    for (int shift = 12; shift >= 0; shift -= 4)
        in = uint16_t(in << 4 | h.card->exchange_at(SpiFrame{uint32_t(out >> shift) & 0xFu, 4, false, false}, h.board.now()));
    return in;
}

// What the host sees of a data block read or written in pairs of bytes when
// something happens to the line 50 pairs in, and what the card then stored.
struct Transcript {
    std::vector<uint16_t> miso;
    std::vector<uint8_t> stored;
    uint64_t sectors_read = 0, sectors_written = 0;
};

Transcript run_block(bool wide, bool write, const std::function<void(CardHost&, bool)>& event,
                     const std::function<void(CardHost&, bool)>& after) {
    CardHost h(CardKind::sdhc, 1024);
    std::vector<uint8_t> pattern(512);
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = uint8_t(i * 13 + 1);
    h.ram_blocks->write(0, pattern.data());
    h.ram_blocks->write(1, pattern.data());
    h.identify();
    Transcript t;
    if (write) {
        EXPECT_EQ(h.cmd(25, 4), 0);
        h.xchg(0xFF);
        h.xchg(0xFC);
    } else {
        EXPECT_EQ(h.cmd(18, 0), 0);
        uint8_t token = 0xFF;
        for (int i = 0; i < 16 && token == 0xFF; ++i) token = h.xchg();
        EXPECT_EQ(token, 0xFE);
    }
    for (int i = 0; i < 300; ++i) {
        if (i == 50) event(h, wide);
        if (i == 100) after(h, wide);
        t.miso.push_back(pair(h, wide, write ? uint16_t(0x4A00 | i) : 0xFFFF));
    }
    for (int i = 0; i < 4; ++i) t.miso.push_back(h.xchg());
    t.stored.resize(512);
    h.ram_blocks->read(4, t.stored.data());
    t.sectors_read = h.board.counters().sectors_read;
    t.sectors_written = h.board.counters().sectors_written;
    return t;
}

// The bulk of a data block goes past the card's general checks; whatever
// happens to the line inside a block must still take effect at the next frame,
// as it does for frames shifted bit by bit.
TEST(CardBus, LineEventsInsideABlockTakeEffectAtOnce) {
    auto none = [](CardHost&, bool) {};
    struct Case {
        const char* what;
        std::function<void(CardHost&, bool)> event, after;
    } cases[] = {
        {"nothing", none, none},
        {"held low", [](CardHost& h, bool) { h.card->hold_busy(1 * kMs); }, [](CardHost& h, bool) { h.wait(1 * kMs); }},
        {"stuck low", [](CardHost& h, bool) { h.card->stick_output(0x00); }, [](CardHost& h, bool) { h.card->stick_output(-1); }},
        {"deselected", [](CardHost& h, bool) { h.card->select(false); }, [](CardHost& h, bool) { h.card->select(true); }},
        {"power cycled", [](CardHost& h, bool) { h.card->power_cycle(); }, none},
        {"a command sent", [](CardHost& h, bool wide) {   // CMD12, then CMD13 (data to a write)
             for (uint16_t p : {0x4C00, 0x0000, 0x0061, 0x4D00, 0x0000, 0x0001}) pair(h, wide, p);
         }, none},
    };
    for (bool write : {false, true})
        for (const Case& c : cases) {
            const Transcript bulk = run_block(true, write, c.event, c.after);
            const Transcript bitwise = run_block(false, write, c.event, c.after);
            EXPECT_EQ(bulk.miso, bitwise.miso) << c.what << (write ? " (write)" : " (read)");
            EXPECT_EQ(bulk.stored, bitwise.stored) << c.what;
            EXPECT_EQ(bulk.sectors_read, bitwise.sectors_read) << c.what;
            EXPECT_EQ(bulk.sectors_written, bitwise.sectors_written) << c.what;
        }
}

// The file at path holds the blocks of want, read with plain read() calls.
void expect_file_holds(const std::string& path, const std::vector<std::vector<uint8_t>>& want) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> got(kBlockBytes);
    for (uint64_t b = 0; b < want.size(); ++b) {
        ASSERT_EQ(pread(fd, got.data(), kBlockBytes, off_t(b * kBlockBytes)), ssize_t(kBlockBytes));
        ASSERT_EQ(got, want[b]) << "block " << b << " of the file";
    }
    ::close(fd);
}

// An image file reads runs of blocks ahead: every read must still give what the
// file holds, after writes and erases inside and outside the run read ahead,
// across the end of a run and at the end of the image.
TEST(CardImage, ReadsAheadAndStaysTheFile) {
    constexpr uint64_t kBlocks = 150;   // more than two runs read ahead, the last one short
    const std::string path = test_tmp_root() + "/card-readahead-" + std::to_string(getpid()) + ".img";
    std::string error;
    ASSERT_TRUE(ImageFile::create(path, kBlocks * kBlockBytes, error)) << error;
    std::vector<std::vector<uint8_t>> want(kBlocks, std::vector<uint8_t>(kBlockBytes));
    {
        const int fd = ::open(path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        for (uint64_t b = 0; b < kBlocks; ++b) {
            for (unsigned i = 0; i < kBlockBytes; ++i) want[b][i] = uint8_t(b * 7 + i);
            ASSERT_EQ(pwrite(fd, want[b].data(), kBlockBytes, off_t(b * kBlockBytes)), ssize_t(kBlockBytes));
        }
        ::close(fd);
    }
    auto image = ImageFile::open(path, error);
    ASSERT_TRUE(image) << error;
    auto read_run = [&](uint64_t from, uint64_t to, const char* when) {
        std::vector<uint8_t> got(kBlockBytes);
        for (uint64_t b = from; b < to; ++b) {
            ASSERT_EQ(image->read(b, got.data()).status, BlockIo::ok) << when << ", block " << b;
            ASSERT_EQ(got, want[b]) << when << ", block " << b;
        }
    };
    auto write = [&](uint64_t b, uint8_t fill) {
        want[b].assign(kBlockBytes, fill);
        ASSERT_EQ(image->write(b, want[b].data()).status, BlockIo::ok);
    };
    read_run(0, kBlocks, "in order to the end");
    read_run(3, 6, "a run again");
    write(5, 0xA5);     // inside the run just read ahead
    write(100, 0x5A);   // outside it
    read_run(4, 8, "after a write inside the run");
    read_run(98, 102, "after a write outside it");
    ASSERT_EQ(image->erase(6, 3).status, BlockIo::ok);
    for (uint64_t b = 6; b < 9; ++b) want[b].assign(kBlockBytes, 0);
    read_run(5, 12, "after an erase");
    read_run(kBlocks - 2, kBlocks, "the last blocks in order");
    image.reset();
    expect_file_holds(path, want);
    ::unlink(path.c_str());
}

// Writes reach the file as they are made, into holes of a sparse image too,
// and again into the holes an erase leaves.
TEST(CardImage, WritesLandInTheFileAlsoAfterAnErase) {
    constexpr uint64_t kBlocks = 5000;   // three spans of room reserved at once, the last one short
    const std::string path = test_tmp_root() + "/card-writes-" + std::to_string(getpid()) + ".img";
    std::string error;
    ASSERT_TRUE(ImageFile::create(path, kBlocks * kBlockBytes, error)) << error;
    std::vector<std::vector<uint8_t>> want(kBlocks, std::vector<uint8_t>(kBlockBytes, 0));
    auto image = ImageFile::open(path, error);
    ASSERT_TRUE(image) << error;
    auto write = [&](uint64_t b, uint8_t fill) {
        want[b].assign(kBlockBytes, fill);
        ASSERT_EQ(image->write(b, want[b].data()).status, BlockIo::ok) << "block " << b;
    };
    for (uint64_t b : {0, 1, 2047, 2048, 4500, 4999}) write(b, uint8_t(b | 1));
    expect_file_holds(path, want);   // before any flush: another reader of the file sees them
    ASSERT_EQ(image->erase(1, 4000).status, BlockIo::ok);
    for (uint64_t b = 1; b < 4001; ++b) want[b].assign(kBlockBytes, 0);
    for (uint64_t b : {1, 2048, 3000, 4999}) write(b, uint8_t(b | 2));
    std::string sync_error;
    EXPECT_TRUE(image->sync(sync_error)) << sync_error;
    image.reset();
    expect_file_holds(path, want);
    ::unlink(path.c_str());
}

}  // namespace
