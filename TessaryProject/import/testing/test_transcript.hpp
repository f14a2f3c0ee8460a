#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "TessaryProject/import/import_coordinator.hpp"
#include "project-model/project.hpp"

namespace tessary::project::test_speech {

// What the speech service's stand-ins recognise in any source: the one word "Hello" in its first half second,
// stamped with the asset's content hash and the generation asked for.
inline model::Transcript one_word_transcript(const model::Asset& asset, std::uint64_t generation) {
    model::Transcript transcript;
    transcript.id = "transcript-" + asset.id + "-" + std::to_string(generation);
    transcript.assetId = asset.id;
    transcript.generation = generation;
    transcript.contentHash = asset.contentHash;
    transcript.engine = "stand-in";
    transcript.model = "stand-in";
    transcript.boundaryPolicy = "word";
    transcript.language = "en";
    transcript.atoms.push_back(
        {"w1", "Hello", {model::MediaTime::zero, model::MediaTime::create(1, 2).value()}, "word"});
    return transcript;
}

// The speech service's stand-in (the real one needs an installed speech model): one word per recognition.
class OneWordSpeech final : public SpeechService {
public:
    Result<Recognition> recognize(const model::Asset& asset, const std::filesystem::path&, const std::string&,
                                  std::uint64_t generation, bool, const std::function<void(Stage)>&,
                                  std::stop_token) override {
        ++calls;
        return Recognition{one_word_transcript(asset, generation), 0, false};
    }
    void cancel() override {}
    bool defaultModelReady() const override { return true; }
    std::atomic<int> calls = 0;
};

}  // namespace tessary::project::test_speech
