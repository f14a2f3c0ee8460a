// Writes the engine's small generated speech image to the path given.
#include <cstdio>

#include "engine/testing/vesk_writer.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tarsel_write_test_image <output.vesk>\n");
        return 2;
    }
    const std::vector<uint8_t> image = tessary::engine::testing::speech_image({}).build();
    std::FILE* file = std::fopen(argv[1], "wb");
    if (file == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    const bool written = std::fwrite(image.data(), 1, image.size(), file) == image.size();
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        std::fprintf(stderr, "%s: short write\n", argv[1]);
        return 1;
    }
    return 0;
}
