// Writes the engine's small generated speech image, or with "text" its fixture text image (a designed chat model
// with all three probe sets), to the path given.
#include <cstdio>
#include <string>

#include "engine/testing/vesk_writer.hpp"

int main(int argc, char** argv) {
    const bool text = argc == 3 && std::string(argv[2]) == "text";
    if (argc != 2 && !text) {
        std::fprintf(stderr, "usage: tarsel_write_test_image <output.vesk> [text]\n");
        return 2;
    }
    const std::vector<uint8_t> image = text ? tessary::engine::testing::fixture_text_image().build()
                                            : tessary::engine::testing::speech_image({}).build();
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
