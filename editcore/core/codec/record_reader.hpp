#pragma once

#include "editcore/core/codec/member_table.hpp"
#include "editcore/core/json/held_value.hpp"
#include "editcore/core/json/read_error.hpp"
#include "editcore/core/json/text_reader.hpp"
#include "editcore/core/model/project.hpp"

// Readers of the project document's records. Each reader takes either the text reader positioned before
// the value (white space allowed; it is left just after the value) or a held value, and applies the same
// strict rules: exactly the record's keys, no repeats, the first missing required member in declaration
// order, null only for optional members, and the positional array form. They check JSON kinds, integer
// ranges and enumeration words only; the meaning of the values is project validation's.
//
// In = json::TextReader (failures carry their position) or const json::HeldValue (they carry none; the
// caller attaches one). A failure ends the whole read; nothing of a partly read record is kept.
//
// read_value<T> reads any record of the document (member_table.hpp); the named readers below are its
// instances. An exact time {value, timescale} ("struct Wire") is checked and reduced by
// time::MediaTime::create. Overlay content is a tagged union: `kind` "media" or "text" anywhere among the
// members, or first in the positional form; from a held value the tag may also be the variant's index
// (0 media, 1 text). In the project `assetTitles`, `captionBreaks` and `assetColors` are empty when absent;
// a key repeated inside those maps keeps its last value. Nothing is validated here.
namespace tessary::codec {

template <class In> [[nodiscard]] json::ReadResult<time::MediaTime> read_time(In& in) {
    return read_value<time::MediaTime>(in);
}
template <class In> [[nodiscard]] json::ReadResult<time::TimeRange> read_time_range(In& in) {
    return read_value<time::TimeRange>(in);
}
template <class In> [[nodiscard]] json::ReadResult<timeline::Locator> read_locator(In& in) {
    return read_value<timeline::Locator>(in);
}
template <class In> [[nodiscard]] json::ReadResult<timeline::Asset> read_asset(In& in) {
    return read_value<timeline::Asset>(in);
}
template <class In> [[nodiscard]] json::ReadResult<timeline::SphericalView> read_spherical_view(In& in) {
    return read_value<timeline::SphericalView>(in);
}
template <class In> [[nodiscard]] json::ReadResult<timeline::Transform> read_transform(In& in) {
    return read_value<timeline::Transform>(in);
}
template <class In> [[nodiscard]] json::ReadResult<timeline::Omission> read_omission(In& in) {
    return read_value<timeline::Omission>(in);
}
template <class In> [[nodiscard]] json::ReadResult<timeline::PauseEdit> read_pause_edit(In& in) {
    return read_value<timeline::PauseEdit>(in);
}
template <class In> [[nodiscard]] json::ReadResult<timeline::MainSegment> read_main_segment(In& in) {
    return read_value<timeline::MainSegment>(in);
}
template <class In> [[nodiscard]] json::ReadResult<timeline::OverlayContent> read_overlay_content(In& in) {
    return read_value<timeline::OverlayContent>(in);
}
template <class In> [[nodiscard]] json::ReadResult<timeline::Overlay> read_overlay(In& in) {
    return read_value<timeline::Overlay>(in);
}
template <class In> [[nodiscard]] json::ReadResult<timeline::Atom> read_atom(In& in) {
    return read_value<timeline::Atom>(in);
}
template <class In> [[nodiscard]] json::ReadResult<timeline::Transcript> read_transcript(In& in) {
    return read_value<timeline::Transcript>(in);
}
template <class In> [[nodiscard]] json::ReadResult<timeline::Correction> read_correction(In& in) {
    return read_value<timeline::Correction>(in);
}
template <class In> [[nodiscard]] json::ReadResult<timeline::CaptionBreak> read_caption_break(In& in) {
    return read_value<timeline::CaptionBreak>(in);
}
template <class In> [[nodiscard]] json::ReadResult<timeline::CaptionOverride> read_caption_override(In& in) {
    return read_value<timeline::CaptionOverride>(in);
}
template <class In> [[nodiscard]] json::ReadResult<timeline::CaptionSettings> read_caption_settings(In& in) {
    return read_value<timeline::CaptionSettings>(in);
}
template <class In> [[nodiscard]] json::ReadResult<timeline::Output> read_output(In& in) {
    return read_value<timeline::Output>(in);
}
template <class In> [[nodiscard]] json::ReadResult<timeline::Project> read_project(In& in) {
    return read_value<timeline::Project>(in);
}

}  // namespace tessary::codec
