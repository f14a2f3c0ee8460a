#pragma once

#include <cstdint>
#include <string>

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

}  // namespace tessary::project::test_speech
