#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "TessaryMedia/analysis/shot_analysis.hpp"
#include "platform/json/json_value.hpp"
#include "project-model/media_time.hpp"
#include "project-model/project.hpp"

namespace tessary::project {

// One detected shot of a video source as the library keeps it.
struct ShotSignal {
    model::TimeRange range;
    media::ShotQuality quality;
    friend bool operator==(const ShotSignal&, const ShotSignal&) = default;
};

// The silences and shots found so far, keyed by library key, shared by every open project of the process: assets
// with the same content and form see the same entries. One mutex guards both maps and is held only to copy or
// assign entries, so a slow reader never holds up the analysis.
class SourceSignalsRegistry {
public:
    // The one registry of the process, made on first use.
    [[nodiscard]] static SourceSignalsRegistry& shared();

    void setSilences(const std::string& key, std::vector<model::TimeRange> silences);
    void setShots(const std::string& key, std::vector<ShotSignal> shots);
    void removeSilences(const std::string& key);
    void removeShots(const std::string& key);
    [[nodiscard]] std::optional<std::vector<model::TimeRange>> silences(const std::string& key) const;
    [[nodiscard]] std::optional<std::vector<ShotSignal>> shots(const std::string& key) const;

    // The signal tree of the project's assets that have a content hash, keyed by asset id; none when no asset
    // has any signal. (Not "signals": Qt defines that word as a macro in every GUI file that includes this.)
    [[nodiscard]] std::optional<platform::JsonValue> signalTree(const model::Project& project) const;

    // {"assets": {<asset id>: {"silences": [range…], "shots": [range…], "quality": [quality…]}}}: "silences"
    // present for an asset in the silences map, "shots" and "quality" (of equal length) for one in the shots map,
    // times as {"value","timescale"}; none when both maps are empty.
    [[nodiscard]] static std::optional<platform::JsonValue> wire(
        const std::map<std::string, std::vector<model::TimeRange>>& silences,
        const std::map<std::string, std::vector<ShotSignal>>& shots);

private:
    mutable std::mutex m_lock;
    std::map<std::string, std::vector<model::TimeRange>> m_silences;
    std::map<std::string, std::vector<ShotSignal>> m_shots;
};

}  // namespace tessary::project
