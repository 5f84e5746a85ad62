// SPDX-License-Identifier: LGPL-2.1-or-later
// Stands in for libFuzzer where the compiler has none: runs the target
// over the files (or every file of the folders) named on the command line,
// or, without any, over a fixed series of generated inputs, so that the
// ordinary builds exercise it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

// Pieces that make the interesting cases likely: start codes of both
// lengths, runs of zeros, parameter-set headers, stray bytes.
std::vector<uint8_t> Generate(std::mt19937 &rng) {
    static const std::vector<std::vector<uint8_t>> pieces = {
        {0, 0, 1}, {0, 0, 0, 1}, {0}, {0, 0}, {1}, {0x67, 0x42, 0xC0, 0x1E}, {0x68, 0xCE}, {0x65, 0x88}, {0x27},
    };
    std::vector<uint8_t> out;
    const size_t count = rng() % 40;
    for (size_t i = 0; i < count; ++i) {
        if (rng() % 3 == 0) {
            for (size_t n = rng() % 24; n > 0; --n) out.push_back(static_cast<uint8_t>(rng()));
        } else {
            const auto &piece = pieces[rng() % pieces.size()];
            out.insert(out.end(), piece.begin(), piece.end());
        }
    }
    return out;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc > 1) {
        std::vector<std::filesystem::path> paths;
        for (int i = 1; i < argc; ++i) {
            if (std::filesystem::is_directory(argv[i])) {
                for (const auto &entry : std::filesystem::directory_iterator(argv[i]))
                    if (entry.is_regular_file()) paths.push_back(entry.path());
            } else {
                paths.emplace_back(argv[i]);
            }
        }
        for (const auto &path : paths) {
            std::ifstream file(path, std::ios::binary);
            if (!file) {
                std::fprintf(stderr, "cannot read %s\n", path.c_str());
                return 1;
            }
            const std::vector<uint8_t> input((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            LLVMFuzzerTestOneInput(input.data(), input.size());
        }
        std::printf("%zu inputs\n", paths.size());
        return 0;
    }
    std::mt19937 rng(14496);
    for (int i = 0; i < 5000; ++i) {
        const std::vector<uint8_t> input = Generate(rng);
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    return 0;
}
