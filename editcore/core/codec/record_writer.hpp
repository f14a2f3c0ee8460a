#pragma once

#include <string>
#include <vector>

#include "editcore/core/json/value.hpp"
#include "editcore/core/model/project.hpp"

// The two written forms of every document record:
//   - canonical text: compact, members in declaration order, optional members left out while absent, the
//     project's defaulted collections left out while empty; request fingerprints are computed from it;
//   - snapshot value: the same members as a json::Value, whose objects print with sorted keys.
// Writing cannot fail. Floats print in the shortest round-trip form ("64.0"); a float that is not finite
// prints as null.
//
// T is one of: time::MediaTime, time::TimeRange and the timeline records Locator, Asset, SphericalView,
// Transform, Omission, PauseEdit, MainSegment, OverlayContent, Overlay, Atom, Transcript, Correction,
// CaptionBreak, CaptionOverride, CaptionSettings, Output and Project.
namespace tessary::codec {

// Appends the record's canonical object to `out`.
template <class T> void write_canonical(std::string& out, const T& record);
// The record's snapshot object.
template <class T> [[nodiscard]] json::Value to_value(const T& record);
// A list of records as an array of their snapshot objects, in list order.
template <class T> [[nodiscard]] json::Value list_to_value(const std::vector<T>& records);

// The whole project in canonical text.
[[nodiscard]] std::string to_canonical_json(const timeline::Project& project);

inline void write_overlay_canonical(std::string& out, const timeline::Overlay& overlay) {
    write_canonical(out, overlay);
}
inline void write_overlay_content_canonical(std::string& out, const timeline::OverlayContent& content) {
    write_canonical(out, content);
}
[[nodiscard]] inline json::Value overlays_to_value(const std::vector<timeline::Overlay>& overlays) {
    return list_to_value(overlays);
}

}  // namespace tessary::codec
