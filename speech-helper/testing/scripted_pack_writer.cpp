// Writes the scripted model pack the speech helper's tests run on (the recognition core's "words as levels"
// pack: audio that holds level k/1000 for an 80 ms frame says the piece of id k) with the two files more that
// the pinned folder holds, and the pin table of its 19 files, so that a test helper can be built pinned to
// exactly this pack.
#include "Brenvale/asr/scripted_test_pack.hpp"
#include "platform/sha256.hpp"
#include "speech-helper/parakeet_artifacts.hpp"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

namespace {
constexpr const char* kScriptedEngine = "Tessary/scripted-test-helper@1";
constexpr const char* kScriptedModelPrefix = "Tessary/scripted-test-pack@";
}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: scripted_pack_writer <pack folder> <pin header>\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::error_code error;
    std::filesystem::remove_all(folder, error);
    std::filesystem::create_directories(folder);
    if (const std::string error = tessary::brenvale::testing::write_scripted_model_folder(
            folder, tessary::brenvale::testing::kExactMelLength);
        !error.empty()) {
        std::fprintf(stderr, "scripted pack: %s\n", error.c_str());
        return 1;
    }
    std::ofstream(folder / "Preprocessor.mlmodelc" / "metadata.json") << "{\"sampleRate\":16000,\"scripted\":true}\n";
    std::ofstream(folder / "README.md") << "Scripted test pack of the speech helper: levels, not speech.\n";

    // The same 19 paths as the shipping table.
    std::ostringstream pins;
    for (const tessary::speech_helper::PinnedFile& pin : tessary::speech_helper::shipping_parakeet_model().files) {
        const std::string file(pin.path);
        std::ifstream in(folder / file, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "scripted pack: %s was not written\n", file.c_str());
            return 1;
        }
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        pins << "        {\"" << file << "\", " << bytes.size() << ", \"" << tessary::platform::sha256_hex(bytes)
             << "\"},\n";
    }
    // Identities of its own, never the shipping model's: a transcript of the scripted pack cannot pass for one of
    // the real model (the speech service takes a result only from the engine and model it configured). The model's
    // is the digest of its pins, so another pack is another model.
    std::ostringstream header;
    header << "// Made by the build: the pins of the scripted test pack.\n#pragma once\n\n"
              "#include \"speech-helper/parakeet_artifacts.hpp\"\n\n"
              "namespace tessary::speech_helper {\ninline const PinnedModel& scriptedPackModel() {\n"
              "    static const PinnedModel model{\""
           << kScriptedEngine << "\",\n                                   \"" << kScriptedModelPrefix
           << tessary::platform::sha256_hex(pins.str()).substr(0, 40) << "\",\n                                   {{\n"
           << pins.str();
    header << "    }}};\n    return model;\n}\n}  // namespace tessary::speech_helper\n";
    std::ofstream(argv[2]) << header.str();
    return 0;
}
