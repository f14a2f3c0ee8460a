// Writes the fallback helper's generated speech image and the pins of the helper that tests run against it: the
// application's fallback identities and the image's own digest. With `shipped`, the image has the shipped model's
// shape, for the benchmarks.
#include "engine/testing/shipped_speech_shape.hpp"
#include "engine/testing/vesk_writer.hpp"
#include "platform/sha256.hpp"

#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

int main(int argc, char** argv) {
    const bool shipped = argc == 4 && std::string_view(argv[3]) == "shipped";
    if (argc != 3 && !shipped) {
        std::fprintf(stderr, "usage: %s <image.vesk> <pins.hpp> [shipped]\n", argv[0]);
        return 2;
    }
    using namespace tessary::engine::testing;
    // Frames of 10 ms and a short context keep the random model's decoding quick on real recordings.
    SpeechShape shape;
    shape.fft_size = 512;
    shape.window_length = 400;
    shape.hop_length = 160;
    shape.mel_bins = 16;
    shape.max_context = 24;
    shape.seed = 51;
    const std::vector<uint8_t> image = speech_image(shipped ? shipped_speech_shape() : shape).build();
    std::ofstream(argv[1], std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    const std::string digest =
        tessary::platform::sha256_hex(std::string_view(reinterpret_cast<const char*>(image.data()), image.size()));
    std::ofstream pins(argv[2]);
    pins << "#pragma once\n#include \"TessaryProject/speech/speech_configuration.hpp\"\n"
         << "#include \"fallback-speech/raviror_recognizer.hpp\"\n"
         << "namespace tessary::speech_helper {\n"
         << "inline const RavirorPins& generatedImagePins() {\n"
         << "    static const RavirorPins pins{speech::SpeechConfiguration::fallbackEngineIdentity,\n"
         << "                                  speech::SpeechConfiguration::fallbackModelIdentity, \"" << digest
         << "\"};\n    return pins;\n}\n}  // namespace tessary::speech_helper\n";
    return pins.good() ? 0 : 1;
}
