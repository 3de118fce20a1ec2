// The JPT decoder over a recorded-shape status burst, beside a plain copy of
// the same bytes as the baseline.

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "jpt/codec.hpp"

namespace {

std::vector<std::uint8_t> burst_stream(int bursts) {
    std::vector<std::uint8_t> out;
    const std::vector<std::pair<std::uint16_t, std::size_t>> shape = {
        {0x51, 2}, {0x38, 2}, {0x39, 2}, {0x3A, 2}, {0x3B, 2}, {0x3C, 8}, {0x40, 2}, {0x42, 16}, {0x46, 6}, {0x79, 0}};
    for (int b = 0; b < bursts; ++b) {
        for (auto [code, len] : shape) {
            std::vector<std::uint8_t> payload(len, static_cast<std::uint8_t>(b));
            qvl::jpt::encode_jpt_frame(qvl::jpt::JptFrame(code, payload), out);
        }
    }
    return out;
}

void decode_bursts(benchmark::State& state) {
    const auto stream = burst_stream(100);
    std::size_t frames = 0;
    for (auto _ : state) {
        std::span<const std::uint8_t> rest(stream);
        while (true) {
            auto r = qvl::jpt::decode_jpt_frame(rest);
            rest = rest.subspan(r.consumed);
            if (!r.frame) break;
            benchmark::DoNotOptimize(r.frame->payload().data());
            ++frames;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(decode_bursts);

void baseline_copy(benchmark::State& state) {
    const auto stream = burst_stream(100);
    std::vector<std::uint8_t> copy(stream.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), stream.data(), stream.size());
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(baseline_copy);

}  // namespace

BENCHMARK_MAIN();
