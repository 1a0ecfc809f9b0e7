// Poll loops run forward by the board: each loop runs once with polls simulated
// one by one and once with the board moving time over them, and must end at the
// same virtual time with its interrupts taken at the same times.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "LPC17xx.h"
#include "core/board.h"
#include "core/nvic.h"
#include "board/lpc1768.h"
#include "board/mini_dk.h"
#include "periph/ssp.h"
#include "periph/sysctl.h"
#include "periph/uart.h"

namespace {

sim::Board* g_board = nullptr;
sim::Time g_handler_at = 0;
volatile uint32_t g_ticks = 0;
// What the board's pacing and time limit saw, and what a case set them to.
uint64_t g_paces = 0;
sim::Time g_last_pace = 0, g_limit_at = 0;
sim::Time g_limit = 0;
bool g_paced = false;

void note_pace(sim::Time t) {
    ++g_paces;
    g_last_pace = t;
}
void limit_in(sim::Time after) {
    g_limit = g_board->now() + after;
    g_board->set_time_limit(g_limit);
    g_board->on_time_limit = [] { g_limit_at = g_board->now(); };
}

void timer3_handler() {
    T3IR = 1;
    g_handler_at = g_board->now();
}
void systick_handler() {
    if (g_ticks) g_ticks = g_ticks - 1;
}

sim::Handler g_vectors[CORE_EXCEPTIONS + NVIC_PERIPHERAL_IRQS] = {};

constexpr uint32_t SR_RNE = 1u << 2, LSR_RDR = 1u << 0;

// SSP0 at its reset clock (4 MHz processor, PCLK/4), a prescaler of cpsr.
void ssp_on(uint32_t cpsr) {
    PCONP |= PCSSP0;
    SSP0CPSR = cpsr;
    SSP0CR0 = 0x7;
    SSP0CR1 = 0x2;
}

// A byte on SSP0 at a slow clock, so that pacing points and events fall within it;
// `at_end` is raised by an event at the very time the frame ends.
void slow_frame(void (*at_end)()) {
    ssp_on(254);
    SSP0DR = 0xFF;
    if (at_end) g_board->scheduler().at(g_board->now() + 8 * sim::ssp0(*g_board).bit_time(), at_end);
}

struct Case {
    const char* what;
    void (*setup)();
    bool (*done)();
    bool skips;   // the board may run this loop forward
};

const Case kCases[] = {
    {"a frame's end on SSP0",
     [] { ssp_on(2); SSP0DR = 0xFF; },
     [] { return (SSP0SR & SR_RNE) != 0; }, true},
    // The handler must run at the poll after the match, not at the frame's end.
    {"an interrupt that falls due during the poll",
     [] {
         ssp_on(254);
         PCONP |= PCTIM3;
         T3MR0 = 300;
         T3MCR = 1;
         NVIC_EnableIRQ(TIMER3_IRQn);
         T3TCR = 1;
         SSP0DR = 0xFF;
     },
     [] { return (SSP0SR & SR_RNE) != 0; }, true},
    // Another model changes the register at its own event.
    {"UART0's line status while a character arrives",
     [] { U0LCR = 3; sim::uart0(*g_board).type("x"); },
     [] { return (U0LSR & LSR_RDR) != 0; }, true},
    // Nothing on the bus will ever answer: the tick's count ends the wait.
    {"a wait with a time-out counted by the tick",
     [] {
         ssp_on(2);
         g_ticks = 5;
         SYST_RVR = 3999;
         SYST_CSR = 7;
     },
     [] { return (SSP0SR & SR_RNE) != 0 || g_ticks == 0; }, true},
    // The poll's last read meets the event and the interrupt it raises, as a read of its own would.
    {"an interrupt raised at the very end of the frame",
     [] {
         PCONP |= PCTIM3;
         NVIC_EnableIRQ(TIMER3_IRQn);
         slow_frame([] { g_board->nvic().set_pending(TIMER3_IRQn); });
     },
     [] { return (SSP0SR & SR_RNE) != 0; }, true},
    {"pacing points during the poll",
     [] {
         g_paced = true;
         g_board->set_pace(note_pace);
         slow_frame(nullptr);
     },
     [] { return (SSP0SR & SR_RNE) != 0; }, true},
    {"a time limit that falls during the poll",
     [] {
         limit_in(sim::kMs);
         slow_frame(nullptr);
     },
     [] { return (SSP0SR & SR_RNE) != 0 || g_limit_at != 0; }, true},
    // Set while the poll is being run forward: the board must see them from then on.
    {"pacing begun by an event during the poll",
     [] {
         g_paced = true;
         slow_frame(nullptr);
         g_board->scheduler().at(g_board->now() + sim::kMs / 2, [] { g_board->set_pace(note_pace); });
     },
     [] { return (SSP0SR & SR_RNE) != 0; }, true},
    {"a time limit set by an event during the poll",
     [] {
         slow_frame(nullptr);
         g_board->scheduler().at(g_board->now() + sim::kMs / 2, [] { limit_in(sim::kMs / 4); });
     },
     [] { return (SSP0SR & SR_RNE) != 0 || g_limit_at != 0; }, true},
    {"a free-running counter",
     [] { PCONP |= PCTIM3; T3TCR = 1; },
     [] { return T3TC >= 500; }, false},
};

struct Outcome {
    sim::Time exit_at = 0, handler_at = 0;
    uint64_t skipped = 0, accesses = 0, paces = 0;
    sim::Time last_pace = 0, limit_at = 0;
};

class PollLoop : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        g_vectors[CORE_EXCEPTIONS + SysTick_IRQn] = systick_handler;
        g_vectors[CORE_EXCEPTIONS + TIMER3_IRQn] = timer3_handler;
    }
    Outcome run(bool skip) {
        board_ = std::make_unique<sim::Board>();
        g_board = board_.get();
        sim::Board::install(g_board);
        board_->quiet_warnings = true;
        sim::mini_dk::build(*board_);
        board_->set_vector_table(g_vectors, sizeof g_vectors / sizeof g_vectors[0]);
        board_->on_fault = [](const std::string& what) { throw std::runtime_error(what); };
        board_->skip_polls = skip;
        board_->set_time_limit(sim::kSec);
        board_->on_time_limit = [] { throw std::runtime_error("the loop did not end"); };
        g_handler_at = g_last_pace = g_limit_at = g_limit = 0;
        g_paces = 0;
        g_paced = false;
        GetParam().setup();
        while (!GetParam().done()) {}
        const sim::Counters& c = board_->counters();
        Outcome o{board_->now(), g_handler_at, c.polls_skipped, c.bus_accesses, g_paces, g_last_pace, g_limit_at};
        sim::Board::install(nullptr);
        board_.reset();
        return o;
    }
    std::unique_ptr<sim::Board> board_;
};

TEST_P(PollLoop, EndsAtTheSameTimeWhetherPollsAreSkippedOrNot) {
    const Outcome stepped = run(false), skipped = run(true);
    EXPECT_EQ(skipped.exit_at, stepped.exit_at);
    EXPECT_EQ(skipped.handler_at, stepped.handler_at);
    EXPECT_EQ(skipped.accesses, stepped.accesses);
    EXPECT_EQ(skipped.paces, stepped.paces);
    EXPECT_EQ(skipped.last_pace, stepped.last_pace);
    EXPECT_EQ(skipped.limit_at, stepped.limit_at);
    EXPECT_EQ(stepped.skipped, 0u);
    // Seen at all, and at the first read on or after the limit (a read costs 1 us at 4 MHz).
    if (g_paced) {
        EXPECT_GT(skipped.paces, 0u);
    }
    if (g_limit) {
        EXPECT_GE(skipped.limit_at, g_limit);
        EXPECT_LT(skipped.limit_at, g_limit + sim::kUs);
    }
    if (GetParam().skips) EXPECT_GT(skipped.skipped, 0u) << "the loop was polled one read at a time";
    else EXPECT_EQ(skipped.skipped, 0u) << "a register that changes all the time was skipped";
}

INSTANTIATE_TEST_SUITE_P(Each, PollLoop, ::testing::ValuesIn(kCases), [](const ::testing::TestParamInfo<Case>& info) {
    std::string name;
    for (const char* c = info.param.what; *c; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
    return name;
});

// A poll of a powered-down block with nothing scheduled can never end: the board stops, naming it.
TEST(StuckBoard, APollThatNothingCanEndStopsTheBoard) {
    sim::Board board;
    g_board = &board;
    sim::Board::install(&board);
    board.quiet_warnings = true;
    sim::mini_dk::build(board);
    board.on_fault = [](const std::string& what) { throw std::runtime_error(what); };
    PCONP = 0;
    try {
        while (!(U0LSR & 0x20u)) {}
        ADD_FAILURE() << "the poll ended";
    } catch (const std::runtime_error& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("can never move again"), std::string::npos) << what;
        EXPECT_NE(what.find("UART0 0x4000C014 (powered down)"), std::string::npos) << what;
    }
    sim::Board::install(nullptr);
}

// The bus keeps the page of the last access with no power test on it: a power
// change made without an access (a reset of the system block) must still reach it.
TEST(PoweredDown, AKeptModelReadsZeroOnceItsPowerGoes) {
    sim::Board board;
    sim::Board::install(&board);
    board.quiet_warnings = true;
    sim::mini_dk::build(board);
    board.skip_polls = false;   // the two reads of one register are no poll loop
    PCONP = PCONP | PCTIM3;     // off after reset
    T3MR0 = 0x1234u;
    EXPECT_EQ(uint32_t(T3MR0), 0x1234u);
    board.sysctl().reset();
    EXPECT_EQ(uint32_t(T3MR0), 0u) << "read through the page kept before the reset";
    sim::Board::install(nullptr);
}

}  // namespace

// Busy-wait passes run ahead of the board (an allowance counted down without a
// call) must still meet every event at the pass that reaches it, and leave the
// time and the pass count right when the firmware stops passing.
TEST(BusyWait, PassesMeetEventsWhereTheyFallAndLeaveTimeRight) {
    struct Row {
        double event_in_passes;
        uint32_t passes;
    };
    const Row rows[] = {{0.5, 10}, {1.0, 10}, {1000.3, 2000}, {70000.5, 140000}, {5.0, 3}};
    for (const Row& row : rows) {
        sim::Board board;
        sim::Board::install(&board);
        const sim::Time pass = sim::Time(board.costs.nop) * board.cycle_time();
        const sim::Time event_at = sim::Time(row.event_in_passes * double(pass));
        uint64_t passes_at_event = 0;
        sim::Time time_at_event = 0;
        board.scheduler().at(event_at, [&] {
            passes_at_event = board.counters().nops;
            time_at_event = board.now();
        });
        for (uint32_t i = 0; i < row.passes; ++i) __NOP();
        const uint64_t reaching = (event_at + pass - 1) / pass;   // the first pass that ends at or after it
        if (reaching <= row.passes) {
            EXPECT_EQ(passes_at_event, reaching) << row.event_in_passes;
            EXPECT_EQ(time_at_event, event_at) << row.event_in_passes;
        } else {
            EXPECT_EQ(passes_at_event, 0u) << "an event past the last pass ran";
        }
        EXPECT_EQ(board.counters().nops, row.passes);
        EXPECT_EQ(board.now(), sim::Time(row.passes) * pass);
        sim::Board::install(nullptr);
    }
}

// Passes handed out inside a handler end with it: the main flow's passes after
// the return count as its own activity.
TEST(BusyWait, PassesOfAHandlerDoNotRunOnIntoTheMainFlow) {
    static sim::Handler vectors[CORE_EXCEPTIONS] = {};
    vectors[CORE_EXCEPTIONS + SysTick_IRQn] = [] { for (int i = 0; i < 3; ++i) __NOP(); };
    sim::Board board;
    sim::Board::install(&board);
    board.set_vector_table(vectors, CORE_EXCEPTIONS);
    SCB_ICSR = 1u << 26;   // PENDSTSET: the tick's handler runs at this write
    for (int i = 0; i < 5; ++i) __NOP();
    const sim::Time pass = sim::Time(board.costs.nop) * board.cycle_time();
    EXPECT_EQ(board.counters().nops, 8u);
    EXPECT_EQ(board.last_thread_activity(), board.now() - pass);
    sim::Board::install(nullptr);
}

// With no board installed the firmware's first access, sleep or halt stops the
// process (status 3) saying so, whatever the access: the seam makes no test of its own.
TEST(NoBoard, TheFirmwareStopsAtItsFirstStepWithoutABoard) {
    struct Row {
        const char* what;
        void (*step)();
    };
    const Row rows[] = {
        {"read", [] { (void)host_bus_read(0x4000C014u, 4); }},
        {"write", [] { host_bus_write(0x2007C000u, 1u, 4); }},
        {"unaligned read", [] { (void)host_bus_read(0x10000001u, 4); }},
        {"sleep", [] { host_wfi(); }},
        {"halt", [] { host_halt("a fault handler"); }},
    };
    for (const Row& row : rows)
        EXPECT_EXIT(row.step(), ::testing::ExitedWithCode(3), "firmware ran without a board") << row.what;
}
