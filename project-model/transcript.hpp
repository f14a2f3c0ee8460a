#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/json_value.hpp"
#include "project-model/media_time.hpp"

namespace tessary::model {

// One word or pause of a transcript, in the asset's source time; kind is "word" or "pause" in the core's
// documents and kept as any text here.
struct Atom {
    std::string id;
    std::string text;
    TimeRange range;
    std::string kind;
    friend bool operator==(const Atom&, const Atom&) = default;
};

// One speech-recognition result over one asset's audio.
struct Transcript {
    std::string id;
    std::string assetId;
    std::uint64_t generation = 0;
    std::optional<std::string> contentHash;
    std::string engine;
    std::string model;
    std::string boundaryPolicy;
    std::string language;
    std::vector<Atom> atoms;
    friend bool operator==(const Transcript&, const Transcript&) = default;
};

// Replacement wording over atoms of one transcript; empty text hides those words in captions.
struct Correction {
    std::string id;
    std::string transcriptId;
    std::vector<std::string> atomIds;
    std::string text;
    friend bool operator==(const Correction&, const Correction&) = default;
};

[[nodiscard]] platform::JsonValue to_json(const Atom& atom);
[[nodiscard]] platform::JsonValue to_json(const Transcript& transcript);
[[nodiscard]] platform::JsonValue to_json(const Correction& correction);

}  // namespace tessary::model
