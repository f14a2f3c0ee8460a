/*
 * Decides where imported files go and words the notices about them. routed_destination picks the
 * route by placement and calls destination_at when a time must be turned into a clip and a point
 * in its source. The id sets collected from one state of a project are compared with a later one:
 * first_new_segment and overlay_fit_notice skip ids they are given and so speak of what was added
 * since.
 */
#include "TessaryApp/window/models/import_entry.hpp"

#include <algorithm>
#include <cctype>
#include <memory>
#include <string_view>

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "TessaryApp/editor/render_plan_time.hpp"
#include "TessaryApp/kit/models/editor_style_text.hpp"

namespace tessary::app {

namespace fs = std::filesystem;
using project::ImportDestination;

bool is_360_original(const fs::path& file) {
    std::string extension = file.extension().string();
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
    // plain char can hold for bytes outside ASCII.
    std::ranges::transform(extension, extension.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return extension == ".insv";
}

model::Result<ImportDestination> destination_at(const model::Snapshot* snapshot, double seconds) {
    if (!snapshot) return ImportDestination::main();
    const model::RenderPlan& plan = snapshot->plan();
    const model::RenderClip* clip = editor::clip_at(plan, seconds);
    // The duration is tested apart from the clip, so a time at or past the plan's end goes to the
    // main track whatever clip_at finds there.
    if (!clip || seconds >= plan.duration.seconds()) return ImportDestination::main();
    // The overlay is tied to a point in the clip's source, not to a time in the finished video.
    const std::optional<double> source = editor::source_time(plan, clip->id, seconds);
    if (!source) return ImportDestination::main();
    auto at = model::MediaTime::fromSeconds(*source, editor::kEditTimescale);
    // Only a failed time conversion is an error; no snapshot, no clip or no source time falls back
    // to the main track.
    if (!at) return std::unexpected(std::move(at).error());
    return ImportDestination::overlay(clip->id, *at);
}

model::Result<ImportDestination> routed_destination(const IncomingPlacement& placement, std::size_t count,
                                                    const model::Snapshot* snapshot, double playhead) {
    struct Route {
        std::size_t count;
        const model::Snapshot* snapshot;
        double playhead;
        model::Result<ImportDestination> operator()(IncomingPlacement::AtEnd) const {
            return ImportDestination::main();
        }
        model::Result<ImportDestination> operator()(IncomingPlacement::Library) const {
            return ImportDestination::library();
        }
        model::Result<ImportDestination> operator()(IncomingPlacement::AtPlayhead) const {
            // Only a single file is placed at the playhead; several go to the main track.
            if (count != 1) return ImportDestination::main();
            return destination_at(snapshot, playhead);
        }
        model::Result<ImportDestination> operator()(const IncomingPlacement::Timeline& timeline) const {
            // A boundary takes precedence over the time, and the number of files plays no part
            // here.
            if (timeline.boundary) return ImportDestination::main(*timeline.boundary);
            return destination_at(snapshot, timeline.time);
        }
    };
    // The visitor needs an overload for each alternative of the placement, so a new alternative
    // without one fails to compile.
    return std::visit(Route{count, snapshot, playhead}, placement.value);
}

std::vector<fs::path> sorted_by_file_name(std::vector<fs::path> paths) {
    UErrorCode status = U_ZERO_ERROR;
    // The C locale's collation orders by code point (every capital first): the root collation stands in for it.
    icu::Locale locale = icu::Locale::getDefault();
    if (std::string_view(locale.getVariant()) == "POSIX" || std::string_view(locale.getLanguage()).empty())
        locale = icu::Locale::getRoot();
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
    if (U_SUCCESS(status) && collator) {
        collator->setStrength(icu::Collator::SECONDARY);  // case does not count, accents do
        // Digits compare as numbers, so "clip2" comes before "clip10".
        collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    }
    // Also catches a failure of setAttribute. It must come before the loop below, which moves the
    // paths out.
    if (U_FAILURE(status) || !collator) {
        // Without a collator the names keep the order they came in.
        return paths;
    }
    std::vector<std::pair<icu::UnicodeString, fs::path>> keyed;
    keyed.reserve(paths.size());
    for (fs::path& path : paths)
        keyed.emplace_back(icu::UnicodeString::fromUTF8(path.filename().string()), std::move(path));
    // A stable sort matters because names can tie: "A.mov" and "a.mov", or the same name from two
    // folders, keep the order they came in.
    std::ranges::stable_sort(keyed, [&](const auto& a, const auto& b) {
        UErrorCode compared = U_ZERO_ERROR;
        return collator->compare(a.first, b.first, compared) == UCOL_LESS;
    });
    std::vector<fs::path> sorted;
    sorted.reserve(keyed.size());
    for (auto& [name, path] : keyed) sorted.push_back(std::move(path));
    return sorted;
}

std::optional<std::string> skipped_originals_notice(const std::vector<fs::path>& chosen) {
    static constexpr const char* kAdvice =
        "Add Insta360 recordings (.insv) in the Library with its Add Media button (+), then link the video you "
        "export from Insta360 Studio";
    const auto skipped =
        std::size_t(std::ranges::count_if(chosen, [](const fs::path& p) { return is_360_original(p); }));
    // Tested before the next line, where an empty list would otherwise count as all skipped (0 >=
    // 0).
    if (skipped == 0) return std::nullopt;
    if (skipped >= chosen.size()) return std::string(kAdvice);
    // With one recording among three files the notice opens "Imported the other files; 1 …" and
    // then gives the advice; when all are recordings, the advice stands alone.
    const std::string count =
        skipped == 1 ? "1 Insta360 recording was" : std::to_string(skipped) + " Insta360 recordings were";
    return "Imported the other files; " + count + " skipped. " + kAdvice + ".";
}

std::optional<std::string> overlay_fit_notice(const model::Snapshot& snapshot, const std::set<std::string>& excluded) {
    const model::Project& project = snapshot.project;
    for (const model::Overlay& overlay : project.overlays) {
        // The first media overlay not excluded settles the answer: every path below returns, so
        // later ones are not looked at.
        if (excluded.contains(overlay.id) || overlay.content.kind != "media") continue;
        const auto asset = std::ranges::find_if(project.assets,
                                                [&](const model::Asset& a) { return overlay.content.assetId == a.id; });
        if (asset == project.assets.end() || asset->kind != "video") return std::nullopt;
        const double shown = overlay.anchor.durationSeconds();
        const double start = overlay.content.sourceStart ? overlay.content.sourceStart->seconds() : 0.0;
        // A cut of up to 0.05 s is not reported: with 8 s left in the source, 7.97 s shown gives
        // no notice and 5 s does. In this negated form a NaN also gives none.
        if (!(shown + 0.05 < asset->duration.seconds() - start)) return std::nullopt;
        return "Only the first " + EditorStyle::preciseClock(shown) + " of \u201c" + project.displayTitle(*asset) +
               "\u201d fits over this clip; the rest is left out";
    }
    return std::nullopt;
}

std::optional<std::string> first_new_segment(const model::Project& project, const std::set<std::string>& prior) {
    // First means first in the main track's order, which need not be the order of import.
    for (const model::MainSegment& segment : project.main)
        if (!prior.contains(segment.id)) return segment.id;
    return std::nullopt;
}

std::set<std::string> segment_ids(const model::Project& project) {
    std::set<std::string> ids;
    for (const model::MainSegment& segment : project.main) ids.insert(segment.id);
    return ids;
}

std::set<std::string> overlay_ids(const model::Project& project) {
    std::set<std::string> ids;
    for (const model::Overlay& overlay : project.overlays) ids.insert(overlay.id);
    return ids;
}

}  // namespace tessary::app
