#pragma once

#include <string>
#include <vector>

#include "platform/json/json_value.hpp"
#include "project-model/media_time.hpp"
#include "project-model/transform.hpp"

namespace tessary::model {

// Words cut out of a main segment: the stretch of asset time and the word atoms it removed, in order.
struct Omission {
    std::string id;
    TimeRange source;
    std::string transcriptId;
    std::vector<std::string> atomIds;
    friend bool operator==(const Omission&, const Omission&) = default;
};

// A pause whose kept part was changed: the stretch of the pause's source time that stays.
struct PauseEdit {
    std::string transcriptId;
    std::string atomId;
    TimeRange retained;
    friend bool operator==(const PauseEdit&, const PauseEdit&) = default;
};

// One clip of the main sequence, playing a stretch of one asset's own time.
struct MainSegment {
    std::string id;
    std::string occurrenceId;
    std::string assetId;
    TimeRange source;
    TimeRange originalSource;
    std::vector<Omission> omissions;
    std::vector<PauseEdit> pauses;
    bool showVideo = false;
    bool playAudio = false;
    double volume = 0;
    Transform transform;
    friend bool operator==(const MainSegment&, const MainSegment&) = default;
};

[[nodiscard]] platform::JsonValue to_json(const Omission& omission);
[[nodiscard]] platform::JsonValue to_json(const PauseEdit& pause);
[[nodiscard]] platform::JsonValue to_json(const MainSegment& segment);

}  // namespace tessary::model
