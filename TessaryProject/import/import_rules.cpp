/*
 * Holds the import rules that need no file access: error and notice wording, the comparison of
 * media descriptions, and the placing and scaling of overlays. The functions work on their
 * arguments alone. The notice writer and the headline reader share text constants, so the reader
 * recognises what the writer produces.
 */
#include "TessaryProject/import/import_rules.hpp"

#include "base/try.hpp"

#include <algorithm>
#include <regex>

namespace tessary::project {
namespace {

// Changing either constant changes both the notice and what the headline parser accepts; text
// worded otherwise yields no headline.
constexpr std::string_view kCaptionsReady = "Captions ready. ";
constexpr std::string_view kCouldNotBeTimed = " couldn\u2019t be timed, so ";

StoreError dropOutside() { return StoreError{"invalid_overlay_drop", "Drop one overlay inside a main clip."}; }

// Rewraps a failed addition as a StoreError, keeping its message and diagnostic.
Result<model::MediaTime> sum(model::MediaTime a, model::MediaTime b) {
    auto total = a.adding(b);
    if (!total) return std::unexpected(StoreError{"invalid_time", total.error().message, total.error().diagnostic()});
    return *total;
}

}  // namespace

// Ids are not compared, so two separate assets can match.
bool same_media(const model::Asset& a, const model::Asset& b) {
    return a.kind == b.kind && a.duration == b.duration && a.width == b.width && a.height == b.height &&
           a.hasAudio == b.hasAudio && a.projection == b.projection;
}

StoreError recording_changed() {
    return StoreError{"changed_source",
                      "The linked recording changed while it was being inspected. Import the new recording separately; "
                      "existing timings were preserved."};
}

// Does not test the limit itself: any count other than 0 gets the "up to 128" sentence, so callers
// decide when to refuse.
StoreError tooManyFiles(std::size_t count) {
    if (count == 0) return StoreError{"invalid_import", "Choose at least one file to import."};
    return StoreError{"invalid_import", "Import up to " + std::to_string(kImportMaxFiles) + " files at a time. " +
                                            std::to_string(count) + " were selected; nothing was imported."};
}

std::optional<std::string> omittedWordsNotice(std::int64_t count, bool hasWords) {
    if (count < 1) return std::nullopt;
    const std::string phrase = count == 1 ? "1 word" : std::to_string(count) + " words";
    const std::string pronoun = count == 1 ? "it\u2019s" : "they\u2019re";
    std::string notice =
        phrase + std::string(kCouldNotBeTimed) + pronoun + " left out of the text. The audio is unchanged.";
    return hasWords ? std::string(kCaptionsReady) + notice : notice;
}

std::optional<std::string> omittedWordsHeadline(std::string_view notice) {
    const bool ready = notice.starts_with(kCaptionsReady);
    if (ready) notice.remove_prefix(kCaptionsReady.size());
    const size_t at = notice.find(kCouldNotBeTimed);
    if (at == std::string_view::npos) return std::nullopt;
    const std::string phrase(notice.substr(0, at));
    // The whole phrase in front of the marker must be digits and "word" or "words", which rejects
    // other sentences that happen to contain the marker.
    static const std::regex kCount("^[0-9]+ words?$");
    if (!std::regex_match(phrase, kCount)) return std::nullopt;
    return (ready ? std::string("Captions ready \u00b7 ") : std::string()) + phrase + " left out";
}

Result<model::TimeRange> overlayAnchor(const model::Asset& asset, model::MediaTime time,
                                       const model::MainSegment& segment, const std::vector<model::Overlay>& overlays) {
    // The range is half open: a drop exactly at the segment's end is refused.
    if (time < segment.source.start || time >= segment.source.end) return std::unexpected(dropOutside());
    model::MediaTime limit = segment.source.end;
    model::MediaTime length = asset.duration;
    if (asset.kind == "image") {
        length = model::MediaTime::create(kStillImageSeconds, 1).value();
        for (const model::Overlay& overlay : overlays) {
            if (overlay.parentId != segment.id || overlay.isText()) continue;
            // Taking the minimum makes the result independent of the order of the overlays. For an
            // image at 10 with an overlay from 12 to 20, the limit becomes 12 and the anchor 10 to
            // 12 instead of 10 to 15.
            if (time < overlay.anchor.start) {
                limit = std::min(limit, overlay.anchor.start);
            } else if (time < overlay.anchor.end) {
                return std::unexpected(
                    StoreError{"overlay_collision", "Drop the image in an empty part of the overlay track."});
            }
        }
    }
    // The sum is formed before it is cut to the limit, so one that cannot be represented fails
    // even where the limit would have shortened it.
    const model::MediaTime end = TRY(sum(time, length));
    return model::TimeRange{time, std::min(end, limit)};
}

double overlayWidthScale(const model::Asset& asset, const model::Output& output) {
    if (asset.width < 1 || asset.height < 1 || output.width < 1 || output.height < 1) return 1.0;
    // Factors are converted to double before multiplying, so large sizes cannot overflow an
    // integer. A 1000 by 1000 picture in a 1920 by 1080 output gives 1920000 / 1080000, about
    // 1.78.
    const double scale = (static_cast<double>(output.width) * static_cast<double>(asset.height)) /
                         (static_cast<double>(output.height) * static_cast<double>(asset.width));
    return std::max(1.0, scale);
}

}  // namespace tessary::project
