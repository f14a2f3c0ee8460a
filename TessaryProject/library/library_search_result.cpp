/*
 * Gives sentence hits and picture hits one common shape for library search output. Each hit builds
 * its own id and JSON object, and LibrarySearchResult wraps either kind in a variant and forwards
 * to whichever one it holds. Both JSON forms go through putRanges, so times are written the same
 * way for both. merge then picks how many hits of each kind fit under a limit and lists sentences
 * before pictures, keeping the order it was given within each kind.
 */
#include "TessaryProject/library/library_search_result.hpp"

#include <algorithm>
#include <cmath>

#include "project-model/model_json.hpp"

namespace tessary::project {
namespace {

// Rounds by way of a whole number of thousandths: 0.12345 becomes 123.45, then 123, then 0.123.
double toThousandths(double value) { return std::round(value * 1000.0) / 1000.0; }

// The rounded "start" and "end" are for reading, while "source" and "placement" carry the
// unrounded ranges, so anything that needs the exact time must take it from those.
void putRanges(platform::JsonValue::Object& object, const model::TimeRange& range, const model::TimeRange& placement) {
    object.insert_or_assign("start", searchSeconds(range.start));
    object.insert_or_assign("end", searchSeconds(range.end));
    object.insert_or_assign("source", model::to_json(range));
    object.insert_or_assign("placement", model::to_json(placement));
}

}  // namespace

double searchSeconds(model::MediaTime time) {
    // Both parts are converted before dividing, since integer division would drop the fraction: 3
    // over 2 must give 1.5, not 1.
    return toThousandths(static_cast<double>(time.value()) / static_cast<double>(time.timescale()));
}

std::string LibrarySearchHit::id() const { return assetId + "#" + std::to_string(sentence); }

platform::JsonValue LibrarySearchHit::jsonObject() const {
    platform::JsonValue::Object object{
        {"assetId", assetId}, {"sentence", sentence}, {"text", text}, {"sourceName", sourceName}};
    putRanges(object, range, placement);
    return object;
}

std::string LibraryPictureHit::id() const { return assetId + "@" + std::to_string(frame); }

platform::JsonValue LibraryPictureHit::jsonObject() const {
    platform::JsonValue::Object object{{"kind", "shows"},
                                       {"assetId", assetId},
                                       {"frame", frame},
                                       {"sourceName", sourceName},
                                       {"score", toThousandths(static_cast<double>(score))}};
    putRanges(object, range, range);
    return object;
}

std::string LibrarySearchResult::id() const {
    if (const auto* said = std::get_if<LibrarySearchHit>(&hit)) return "says:" + said->id();
    return "shows:" + std::get<LibraryPictureHit>(hit).id();
}

const std::string& LibrarySearchResult::assetId() const {
    // The lambda spells out its reference return type. With a deduced type it would return a copy,
    // and this method would hand back a reference to a destroyed temporary. The reference given
    // out lives as long as this result's hit is left unchanged.
    return std::visit([](const auto& payload) -> const std::string& { return payload.assetId; }, hit);
}

const model::TimeRange& LibrarySearchResult::range() const {
    return std::visit([](const auto& payload) -> const model::TimeRange& { return payload.range; }, hit);
}

const std::string& LibrarySearchResult::sourceName() const {
    return std::visit([](const auto& payload) -> const std::string& { return payload.sourceName; }, hit);
}

const model::TimeRange& LibrarySearchResult::placement() const {
    if (const auto* said = std::get_if<LibrarySearchHit>(&hit)) return said->placement;
    return std::get<LibraryPictureHit>(hit).range;
}

platform::JsonValue LibrarySearchResult::jsonObject() const {
    if (const auto* said = std::get_if<LibrarySearchHit>(&hit)) {
        platform::JsonValue object = said->jsonObject();
        // The sentence hit's own object has no "kind", unlike the picture hit's, so it is added
        // here.
        object.as_object().insert_or_assign("kind", "says");
        return object;
    }
    return std::get<LibraryPictureHit>(hit).jsonObject();
}

std::vector<LibrarySearchResult> LibrarySearchResult::merge(const std::vector<LibrarySearchHit>& says,
                                                            const std::vector<LibraryPictureHit>& shows,
                                                            std::int64_t limit) {
    // A negative limit must stop here: -1 would make sentenceCount -1, and the cast in reserve
    // would turn that into a huge size.
    if (limit < 1) return {};
    const auto sentences = static_cast<std::int64_t>(says.size());
    const auto pictures = static_cast<std::int64_t>(shows.size());
    // Pictures may claim half the limit, or more when sentences are few. With limit 10, 3
    // sentences and 20 pictures, the share is max(7, 5) = 7, giving 3 and 7. With limit 5 and 10
    // of each, it is max(-5, 2) = 2, giving 3 and 2. With 2 pictures and 20 sentences under limit
    // 10, the share drops to 2 and sentences take 8.
    const std::int64_t pictureShare = std::min(std::max(limit - sentences, limit / 2), pictures);
    const std::int64_t sentenceCount = std::min(limit - pictureShare, sentences);
    const std::int64_t pictureCount = std::min(limit - sentenceCount, pictures);
    std::vector<LibrarySearchResult> merged;
    merged.reserve(static_cast<std::size_t>(sentenceCount + pictureCount));
    for (std::int64_t i = 0; i < sentenceCount; ++i)
        merged.push_back(LibrarySearchResult{says[static_cast<std::size_t>(i)]});
    for (std::int64_t i = 0; i < pictureCount; ++i)
        merged.push_back(LibrarySearchResult{shows[static_cast<std::size_t>(i)]});
    return merged;
}

}  // namespace tessary::project
