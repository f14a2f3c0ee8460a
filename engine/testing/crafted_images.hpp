#pragma once

// Model images crafted to break the engine's reader and binders: each once crashed the engine, computed with
// undefined behaviour or had it allocate gigabytes from a small file. Each is refused now with its reason, or loads
// where nothing was wrong with it but how the engine read it. The engine's tests load them through the C
// interface; the image fuzzer starts from them.

#include <cstdint>
#include <string>
#include <vector>

namespace tessary::engine::testing {

struct CraftedImage {
    std::string name;  // its file name in a corpus
    std::vector<uint8_t> bytes;
    std::string refusal;  // tarsel_last_error() after tarsel_load refuses it
};

[[nodiscard]] std::vector<CraftedImage> crafted_images();

}  // namespace tessary::engine::testing
