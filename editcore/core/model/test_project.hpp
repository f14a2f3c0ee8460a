#pragma once

// Compact builders of document records for tests: small valid pieces that a test then bends to show a fault.

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "editcore/core/model/project.hpp"

namespace tessary {

inline void PrintTo(const CoreError& error, std::ostream* out) { *out << error.code << ": " << error.message; }

}  // namespace tessary

namespace tessary::time {

// Readable GoogleTest output for exact times and ranges.
inline void PrintTo(const MediaTime& time, std::ostream* out) { *out << time.fraction_text(); }
inline void PrintTo(const TimeRange& range, std::ostream* out) {
    *out << "[" << range.start.fraction_text() << ", " << range.end.fraction_text() << ")";
}

}  // namespace tessary::time

namespace tessary::timeline::testing {

// An exact time; the arguments must be within the safe range.
inline time::MediaTime at(std::int64_t value, std::int64_t timescale = 1) {
    return time::MediaTime::create(value, timescale).value();
}

// The range [start, end) in whole seconds, or in units of `timescale`.
inline time::TimeRange span(std::int64_t start, std::int64_t end, std::int64_t timescale = 1) {
    return {at(start, timescale), at(end, timescale)};
}

// A video with sound, `seconds` long, at a relative path named after its id.
inline Asset video_asset(std::string id, std::int64_t seconds = 60) {
    Asset asset;
    asset.id = id;
    asset.name = "Asset " + id;
    asset.kind = AssetKind::video;
    asset.locator = {LocatorKind::relative, "media/" + id + ".mov"};
    asset.duration = at(seconds);
    asset.width = 1920;
    asset.height = 1080;
    asset.has_audio = true;
    return asset;
}

inline Asset image_asset(std::string id) {
    Asset asset = video_asset(std::move(id));
    asset.kind = AssetKind::image;
    asset.duration = {};
    asset.has_audio = false;
    return asset;
}

inline Atom word(std::string id, time::TimeRange range, std::string text = "word") {
    return Atom{std::move(id), std::move(text), range, AtomKind::word};
}

inline Atom pause(std::string id, time::TimeRange range) { return Atom{std::move(id), "", range, AtomKind::pause}; }

inline Transcript transcript(std::string id, std::string asset_id, std::uint64_t generation, std::vector<Atom> atoms) {
    Transcript result;
    result.id = std::move(id);
    result.asset_id = std::move(asset_id);
    result.generation = generation;
    result.engine = "engine";
    result.model = "model";
    result.boundary_policy = "policy";
    result.language = "en";
    result.atoms = std::move(atoms);
    return result;
}

// A clip of its own occurrence (named after the clip) playing `source`, which is also its original domain.
inline MainSegment clip(std::string id, std::string asset_id, time::TimeRange source) {
    MainSegment segment;
    segment.occurrence_id = id + "-occurrence";
    segment.id = std::move(id);
    segment.asset_id = std::move(asset_id);
    segment.source = source;
    segment.original_source = source;
    return segment;
}

inline Overlay text_overlay(std::string id, std::string parent_id, time::TimeRange anchor, std::string text = "Hello") {
    Overlay overlay;
    overlay.id = std::move(id);
    overlay.parent_id = std::move(parent_id);
    overlay.anchor = anchor;
    OverlayContent::Text content;
    content.text = std::move(text);
    content.font_size = 64;
    content.max_width = 0.8;
    overlay.content.value = std::move(content);
    return overlay;
}

inline Overlay media_overlay(std::string id, std::string parent_id, time::TimeRange anchor, std::string asset_id,
                             time::MediaTime source_start = {}) {
    Overlay overlay;
    overlay.id = std::move(id);
    overlay.parent_id = std::move(parent_id);
    overlay.anchor = anchor;
    overlay.content.value = OverlayContent::Media{std::move(asset_id), source_start};
    return overlay;
}

// The untitled project with a fixed id, so fixtures compare equal.
inline Project empty_project() {
    Project project = Project::untitled();
    project.id = "project-1";
    return project;
}

}  // namespace tessary::timeline::testing
