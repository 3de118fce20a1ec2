// Stand-in for libFuzzer when it is not available: feeds the target a fixed
// number of generated inputs (random bytes, biased towards the bytes that
// matter to framed protocols) from a fixed seed, so a run is repeatable.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
    const long runs = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 10000;
    std::mt19937 rng(0x51A7);
    const std::uint8_t interesting[] = {0x00, 0x01, 0x02, 0x24, 0x2A, 0x51, 0x79, 0x8A, 0xFF, 'T', 'O', 'S', 'K'};
    std::vector<std::uint8_t> input;
    for (long i = 0; i < runs; ++i) {
        input.resize(rng() % 600);
        for (auto& b : input) {
            b = (rng() % 3 == 0) ? interesting[rng() % sizeof interesting] : static_cast<std::uint8_t>(rng());
        }
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    return 0;
}
