// Stand-in for libFuzzer when it is not available. With a number, feeds the
// target that many generated inputs (random bytes, biased towards the bytes
// that matter to framed protocols) from a fixed seed, so a run is
// repeatable. With file names, runs the target once on each file's bytes,
// as libFuzzer does (the kept crash inputs and the seeds).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

bool is_number(const char* s) {
    if (!*s) return false;
    for (; *s; ++s)
        if (*s < '0' || *s > '9') return false;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && !is_number(argv[1])) {
        for (int i = 1; i < argc; ++i) {
            std::ifstream in(argv[i], std::ios::binary);
            if (!in) {
                std::fprintf(stderr, "cannot read %s\n", argv[i]);
                return 1;
            }
            const std::vector<std::uint8_t> input{std::istreambuf_iterator<char>(in), {}};
            std::fprintf(stderr, "running %s (%zu bytes)\n", argv[i], input.size());
            LLVMFuzzerTestOneInput(input.data(), input.size());
        }
        return 0;
    }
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
