#include "hal_test.h"

#include <vector>

#include "kelo/fault_handlers.h"
#include "kelo/kelo.h"
#include "kelo_hal.h"
#include "kelo_hal_forget.h"
#include "sim/cpu.h"
#include "sim/log_port.h"
#include "sim/test_support.h"
#include "sim/vectors.h"

namespace hal_test {
namespace {

constexpr size_t kHeapSize = 2'129'448;
alignas(8) uint8_t heap_area[kHeapSize];
std::string captured;
std::unique_ptr<sim::Board> the_board;

void capture(const uint8_t* data, size_t size, void*) {
    captured.append(reinterpret_cast<const char*>(data), size);
}

std::vector<sim_vector_t> make_vectors() {
    std::vector<sim_vector_t> t(16 + 132, nullptr);
    t[2] = NMI_Handler;
    t[3] = HardFault_Handler;
    t[4] = MemManage_Handler;
    t[5] = BusFault_Handler;
    t[6] = UsageFault_Handler;
    t[12] = DebugMon_Handler;
    t[15] = KeloSysTick_Handler;
    t[16 + 4] = TAMP_IRQHandler;
    t[16 + 95] = FPU_IRQHandler;
    const sim_vector_t exti[16] = {EXTI0_IRQHandler,  EXTI1_IRQHandler,  EXTI2_IRQHandler,  EXTI3_IRQHandler,
                                   EXTI4_IRQHandler,  EXTI5_IRQHandler,  EXTI6_IRQHandler,  EXTI7_IRQHandler,
                                   EXTI8_IRQHandler,  EXTI9_IRQHandler,  EXTI10_IRQHandler, EXTI11_IRQHandler,
                                   EXTI12_IRQHandler, EXTI13_IRQHandler, EXTI14_IRQHandler, EXTI15_IRQHandler};
    for (int i = 0; i < 16; ++i) t[16 + 11 + i] = exti[i];
    const sim_vector_t dma_low[8] = {GPDMA1_Channel0_IRQHandler, GPDMA1_Channel1_IRQHandler,
                                     GPDMA1_Channel2_IRQHandler, GPDMA1_Channel3_IRQHandler,
                                     GPDMA1_Channel4_IRQHandler, GPDMA1_Channel5_IRQHandler,
                                     GPDMA1_Channel6_IRQHandler, GPDMA1_Channel7_IRQHandler};
    const sim_vector_t dma_high[8] = {GPDMA1_Channel8_IRQHandler,  GPDMA1_Channel9_IRQHandler,
                                      GPDMA1_Channel10_IRQHandler, GPDMA1_Channel11_IRQHandler,
                                      GPDMA1_Channel12_IRQHandler, GPDMA1_Channel13_IRQHandler,
                                      GPDMA1_Channel14_IRQHandler, GPDMA1_Channel15_IRQHandler};
    for (int i = 0; i < 8; ++i) {
        t[16 + 29 + i] = dma_low[i];
        t[16 + 80 + i] = dma_high[i];
    }
    t[16 + 61] = USART1_IRQHandler;
    t[16 + 62] = USART2_IRQHandler;
    t[16 + 63] = USART3_IRQHandler;
    t[16 + 64] = UART4_IRQHandler;
    t[16 + 65] = UART5_IRQHandler;
    t[16 + 126] = USART6_IRQHandler;
    t[16 + 106] = UCPD1_IRQHandler;
    t[16 + 9] = RCC_IRQHandler;
    t[16 + 95] = FPU_IRQHandler;
    return t;
}

std::vector<sim_vector_t> vectors = make_vectors();
const std::function<void()>* current_body = nullptr;
const RunConfig* current_config = nullptr;

}  // namespace

sim::Board& board() { return *the_board; }

std::string crash_line(const RunResult& result) {
    const std::string marker = "\x1b[0;31m[CRASH]";
    size_t start = result.log.find(marker);
    if (start == std::string::npos) return "";
    start += marker.size() - 7;
    size_t end = result.log.find("\r\n", start);
    return result.log.substr(start, end - start);
}

RunResult run_in_thread(const std::function<void()>& body, const RunConfig& config) {
    sim::reset_for_test();
    captured.clear();
    the_board.reset();
    the_board = std::make_unique<sim::Board>(config.board);
    if (config.prepare) config.prepare(*the_board);
    vectors = make_vectors();
    for (const auto& [line, handler] : config.irq_handlers) vectors.at(16 + line) = handler;
    sim_set_vector_table(vectors.data(), vectors.size());
    kelo_hal_forget();
    kelo_hal_memory_set_heap_region(heap_area, kHeapSize);
    current_body = &body;
    current_config = &config;
    sim::RunOptions options;
    options.time_limit = config.time_limit_ms * sim::kMillisecond;
    RunResult result;
    result.outcome = sim::cpu_run(
        [] {
            kelo_init();
            kelo_log_add_handler({capture, nullptr});
            if (current_config->init_early) kelo_hal_init_early();
            if (current_config->before_kernel) current_config->before_kernel();
            KeloThread* thread = kelo_thread_alloc_ex(
                "Test", 8192,
                [](void*) -> int32_t {
                    if (current_config->init_full) kelo_hal_init();
                    (*current_body)();
                    sim::end_run(sim::Outcome::Reset, "test done");
                },
                nullptr);
            kelo_thread_start(thread);
            KeloThread* init = kelo_thread_alloc_ex(
                "Init", 4096, [](void*) -> int32_t { kelo_background(); }, nullptr);
            kelo_thread_set_priority(init, KeloThreadPriorityInit);
            kelo_thread_start(init);
            kelo_run();
            kelo_crash("Kernel is Dead");
        },
        options);
    result.detail = sim::outcome_detail();
    result.log = captured;
    result.end_ns = sim::now();
    return result;
}

}  // namespace hal_test
