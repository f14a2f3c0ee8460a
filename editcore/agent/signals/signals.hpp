#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "editcore/core/json/value.hpp"
#include "editcore/core/session/snapshot.hpp"
#include "editcore/core/time/time_range.hpp"

// Measured facts about a project's sources that an agent request may carry under `signals`: where each
// source is silent, where its shots are and how good each shot looks. Ranges are in the asset's own time.
namespace tessary::agent::signals {

// The scores of one shot, each expected between 0 and 1.
struct ShotQuality {
    double sharpness = 0;
    std::optional<double> face_quality;
    std::optional<double> eyes_open;
    double stability = 0;
    friend bool operator==(const ShotQuality&, const ShotQuality&) = default;
};

struct AssetSignals {
    std::vector<time::TimeRange> silences;
    std::vector<time::TimeRange> shots;
    std::vector<ShotQuality> quality;  // empty, or one entry per shot
    friend bool operator==(const AssetSignals&, const AssetSignals&) = default;
};

// Per asset id, ordered by the id's bytes.
struct Signals {
    std::map<std::string, AssetSignals, std::less<>> assets;
    friend bool operator==(const Signals&, const Signals&) = default;
};

// Reads the value of `assets`: an object of asset id to signals (each an object or a positional array),
// ranges and times as objects or arrays. The message is the reader's, without the "signals: " prefix.
[[nodiscard]] std::expected<std::map<std::string, AssetSignals, std::less<>>, std::string> deserialize_assets(
    const json::Value& value);

}  // namespace tessary::agent::signals

namespace tessary::agent::lib {

// The checked `signals` of an agent request object: none (absent or null) reads as no signals; a failure
// is the whole request's failure message ("signals must be an object", "signals: ...").
[[nodiscard]] std::expected<signals::Signals, std::string> read_signals(const json::Value& request);

// The limits and order rules of read signals, first failure only, assets in id order.
[[nodiscard]] std::expected<void, std::string> check_signals(const signals::Signals& signals);

// Each range valid, and each starting no earlier than the previous one ends (touching is allowed).
[[nodiscard]] std::expected<void, std::string> check_signal_ranges(std::string_view asset_id,
                                                                   std::string_view list_name,
                                                                   const std::vector<time::TimeRange>& ranges);

// A measured silence as it falls on the edited video.
struct SilenceSpan {
    std::string clip;  // segment id of the clip it plays in
    double start = 0;  // seconds on the edited video
    double end = 0;
    friend bool operator==(const SilenceSpan&, const SilenceSpan&) = default;
};

// A measured shot, or the part of it that plays, as it falls on the edited video.
struct ShotSpan {
    std::optional<signals::ShotQuality> quality;  // none when the asset's shots carry no scores
    std::string clip;                             // segment id of the clip it plays in
    std::size_t shot = 0;                         // index into the asset's shots
    double start = 0;                             // seconds on the edited video
    double end = 0;
    friend bool operator==(const ShotSpan&, const ShotSpan&) = default;
};

// The measured silences of the assets heard in the compiled video: each silence clipped to every played
// piece of a clip that plays sound, joined where one clip's pieces meet on the video, sorted by start (equal
// starts in clip and list order). Empty without signals.
[[nodiscard]] std::vector<SilenceSpan> reel_silences(const signals::Signals* signals, const edit::Snapshot& snapshot);

// The measured shots of the assets seen in the compiled video, the same way over clips that show their
// picture; a shot stays one span where its pieces of one clip meet on the video.
[[nodiscard]] std::vector<ShotSpan> reel_shots(const signals::Signals* signals, const edit::Snapshot& snapshot);

}  // namespace tessary::agent::lib
