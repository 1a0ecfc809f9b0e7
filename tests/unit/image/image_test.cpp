// The ARM image as the chip's boot loader and the reset path see it: vector table,
// section table, checksum, fit, and no heap or exception machinery linked in.
#include <gtest/gtest.h>

#include <set>

#include "elf32.h"
#include "lpc17xx_map.h"
#include "lpc_image.h"

namespace {

constexpr uint32_t FLASH_SIZE = LPC_FLASH_SIZE;
constexpr uint32_t RAM_BASE = LPC_RAM_BASE, RAM_SIZE = LPC_RAM_SIZE;
constexpr uint32_t AHB_RAM_BASE = LPC_AHBRAM_BASE;
constexpr uint32_t VECTOR_SLOTS = CORE_EXCEPTIONS + NVIC_PERIPHERAL_IRQS;

const std::string kDir = FIRMWARE_DIR;

class FirmwareImage : public ::testing::Test {
protected:
    static void SetUpTestSuite() { loaded_ = elf_.load(kDir + "/firmware.elf"); }
    void SetUp() override {
        if (!loaded_) GTEST_SKIP() << "no ARM image in " << kDir;
    }
    static uint32_t slot(unsigned n) { return *elf_.word(elf_.symbol("g_pfnVectors")->value + 4 * n); }
    // A handler's address as the table holds it: with the Thumb bit set.
    static uint32_t entry(const std::string& handler) {
        auto s = elf_.symbol(handler);
        EXPECT_TRUE(s && s->type == Elf32::STT_FUNC) << handler << " is not a function in the image";
        return s ? s->value | 1u : 0u;
    }
    static lpc_image::Image read(const std::string& name) {
        lpc_image::Image image;
        std::string error;
        EXPECT_TRUE(lpc_image::read_any(kDir + "/" + name, image, error)) << error;
        return image;
    }

    static Elf32 elf_;
    static bool loaded_;
};
Elf32 FirmwareImage::elf_;
bool FirmwareImage::loaded_ = false;

// The core fetches the stack pointer and reset vector from 0 and 4: a table anywhere
// else, or of another length, shifts every interrupt onto the wrong handler.
TEST_F(FirmwareImage, VectorTableSitsAtZeroWithAllSlots) {
    auto table = elf_.symbol("g_pfnVectors");
    ASSERT_TRUE(table);
    EXPECT_EQ(table->value, 0u);
    EXPECT_EQ(table->size, 4 * VECTOR_SLOTS);
    EXPECT_EQ(slot(0), RAM_BASE + RAM_SIZE) << "initial stack pointer (no Thumb bit)";
    for (unsigned reserved : {7u, 8u, 9u, 10u, 13u}) EXPECT_EQ(slot(reserved), 0u) << "slot " << reserved;
}

// A slot holding the wrong handler sends that exception or interrupt elsewhere.
TEST_F(FirmwareImage, SlotsHoldTheirHandlers) {
    const std::pair<unsigned, const char*> bound[] = {
        {1, "ResetISR"},          {2, "NMI_Handler"},      {3, "HardFault_Handler"},
        {4, "MemManage_Handler"}, {5, "BusFault_Handler"}, {6, "UsageFault_Handler"},
        {11, "SVC_Handler"},      {12, "DebugMon_Handler"}, {14, "PendSV_Handler"},
        {15, "SysTick_Handler"},  {16 + 4, "TIMER3_IRQHandler"}, {16 + 5, "UART0_IRQHandler"},
        {16 + 17, "RTC_IRQHandler"}, {16 + 18, "EINT0_IRQHandler"},
    };
    std::set<unsigned> bound_slots;
    for (const auto& [n, handler] : bound) {
        EXPECT_EQ(slot(n), entry(handler)) << "slot " << n << " should be " << handler;
        bound_slots.insert(n);
    }
    for (unsigned n = 16; n < VECTOR_SLOTS; ++n) {
        if (!bound_slots.count(n)) {
            EXPECT_EQ(slot(n), entry("IntDefaultHandler")) << "peripheral slot " << n;
        }
    }
}

// Each fault stops in a loop of its own, so the halted PC tells which fault it was.
TEST_F(FirmwareImage, EachFaultHandlerIsItsOwnLoop) {
    std::set<uint32_t> seen{entry("IntDefaultHandler")};
    for (unsigned n : {2u, 3u, 4u, 5u, 6u, 11u, 12u, 14u}) EXPECT_TRUE(seen.insert(slot(n)).second) << "slot " << n;
}

// The five interrupts the firmware serves must have left the weak defaults behind;
// a handler defined without C linkage leaves its slot on the endless default loop.
TEST_F(FirmwareImage, ServedInterruptsHaveRealHandlers) {
    for (const char* handler :
         {"SysTick_Handler", "TIMER3_IRQHandler", "UART0_IRQHandler", "RTC_IRQHandler", "EINT0_IRQHandler"}) {
        auto s = elf_.symbol(handler);
        ASSERT_TRUE(s) << handler;
        EXPECT_EQ(s->bind, Elf32::STB_GLOBAL) << handler << " is still the start-up's weak default";
    }
}

// ResetISR copies and clears exactly what the table says: a wrong entry leaves globals
// with garbage or tramples the stack.
TEST_F(FirmwareImage, SectionTableDescribesDataAndZeroedData) {
    const ElfSection* data = elf_.section(".data");
    const ElfSection* bss = elf_.section(".bss");
    auto table = elf_.symbol("__data_section_table");
    auto table_end = elf_.symbol("__bss_section_table_end");
    ASSERT_TRUE(data && bss && table && table_end);
    ASSERT_EQ(table_end->value - table->value, 4u * (3 + 3 + 2 + 2));
    auto word = [&](unsigned i) { return *elf_.word(table->value + 4 * i); };

    // The load image of .data follows the last byte the flash needs for code and constants.
    uint32_t code_end = 0;
    for (const ElfSegment& s : elf_.segments) {
        if (s.type == Elf32::PT_LOAD && s.filesz && s.vaddr < FLASH_SIZE) {
            code_end = std::max(code_end, s.paddr + s.filesz);
        }
    }
    EXPECT_EQ(word(0), code_end);
    for (const ElfSegment& s : elf_.segments) {
        if (s.type == Elf32::PT_LOAD && s.filesz && s.vaddr == data->addr) {
            EXPECT_EQ(s.paddr, word(0));
        }
    }
    EXPECT_EQ(word(1), data->addr);
    EXPECT_EQ(word(2), data->size);
    EXPECT_EQ(word(4), AHB_RAM_BASE);
    EXPECT_EQ(word(5), 0u) << "the AHB bank carries no data";
    EXPECT_EQ(word(6), bss->addr);
    EXPECT_EQ(word(7), bss->size);
    EXPECT_EQ(word(8), AHB_RAM_BASE);
    EXPECT_EQ(word(9), 0u);
    EXPECT_EQ(data->addr, RAM_BASE);
    for (unsigned i : {0u, 1u, 2u, 6u, 7u}) EXPECT_EQ(word(i) % 4, 0u) << "ResetISR copies whole words";
}

// The boot loader runs the user code only when words 0..7 sum to zero; the .hex and
// the .bin are two forms of one image, so a flash tool gives the same result with either.
TEST_F(FirmwareImage, BinAndHexCarryTheChecksum) {
    const lpc_image::Image bin = read("firmware.bin");
    const lpc_image::Image hex = read("firmware.hex");
    EXPECT_TRUE(lpc_image::checksum_ok(bin));
    EXPECT_TRUE(lpc_image::checksum_ok(hex));
    EXPECT_EQ(hex.base, 0u);
    EXPECT_TRUE(hex.bytes == bin.bytes) << "firmware.hex is not made from firmware.bin";
    ASSERT_GE(bin.bytes.size(), 4 * VECTOR_SLOTS);
    for (unsigned n = 0; n < VECTOR_SLOTS; ++n) {
        if (n != lpc_image::CHECKSUM_WORD) {
            EXPECT_EQ(lpc_image::word_at(bin.bytes, n), slot(n)) << "slot " << n;
        }
    }
}

// Flash holds the code and the .data load image; local RAM holds .data, .bss and the stack.
TEST_F(FirmwareImage, FitsTheChip) {
    uint32_t flash_end = 0, ram_end = RAM_BASE;
    for (const ElfSegment& s : elf_.segments) {
        if (s.type != Elf32::PT_LOAD || s.memsz == 0) continue;
        if (s.filesz) flash_end = std::max(flash_end, s.paddr + s.filesz);
        if (s.vaddr >= RAM_BASE && s.vaddr < RAM_BASE + RAM_SIZE) ram_end = std::max(ram_end, s.vaddr + s.memsz);
    }
    EXPECT_LE(flash_end, FLASH_SIZE);
    EXPECT_LE(ram_end, RAM_BASE + RAM_SIZE);
    EXPECT_EQ(read("firmware.bin").bytes.size(), flash_end) << "the .bin is not the whole flash image";
    std::printf("flash %u of %u bytes, RAM %u of %u bytes\n", flash_end, FLASH_SIZE, ram_end - RAM_BASE, RAM_SIZE);
}

// Nothing may allocate (no heap is set up) and no exception machinery may ride along:
// either would cost flash and could not work on this memory map.
TEST_F(FirmwareImage, NoHeapOrExceptionCodeLinked) {
    for (const char* name : {"malloc", "free", "calloc", "realloc", "_malloc_r", "_free_r", "_sbrk", "_sbrk_r",
                             "_Znwj", "_Znaj", "_ZdlPv", "_ZdaPv", "atexit", "__cxa_atexit", "__aeabi_atexit",
                             "__cxa_allocate_exception", "__cxa_throw", "__cxa_begin_catch",
                             "__gxx_personality_v0", "_Unwind_Resume", "__aeabi_unwind_cpp_pr0"})
        EXPECT_FALSE(elf_.symbol(name)) << name << " is linked into the image";
}

}  // namespace
