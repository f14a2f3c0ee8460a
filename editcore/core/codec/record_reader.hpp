#pragma once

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
namespace tessary::codec {

// An exact time {value, timescale} ("struct Wire"), checked and reduced by time::MediaTime::create.
template <class In> [[nodiscard]] json::ReadResult<time::MediaTime> read_time(In& in);
template <class In> [[nodiscard]] json::ReadResult<time::TimeRange> read_time_range(In& in);
template <class In> [[nodiscard]] json::ReadResult<timeline::Locator> read_locator(In& in);
template <class In> [[nodiscard]] json::ReadResult<timeline::Asset> read_asset(In& in);
template <class In> [[nodiscard]] json::ReadResult<timeline::SphericalView> read_spherical_view(In& in);
template <class In> [[nodiscard]] json::ReadResult<timeline::Transform> read_transform(In& in);
template <class In> [[nodiscard]] json::ReadResult<timeline::Omission> read_omission(In& in);
template <class In> [[nodiscard]] json::ReadResult<timeline::PauseEdit> read_pause_edit(In& in);
template <class In> [[nodiscard]] json::ReadResult<timeline::MainSegment> read_main_segment(In& in);
// The tagged union: `kind` "media" or "text" anywhere among the members, or first in the positional form.
// From a held value the tag may also be the variant's index (0 media, 1 text).
template <class In> [[nodiscard]] json::ReadResult<timeline::OverlayContent> read_overlay_content(In& in);
template <class In> [[nodiscard]] json::ReadResult<timeline::Overlay> read_overlay(In& in);
template <class In> [[nodiscard]] json::ReadResult<timeline::Atom> read_atom(In& in);
template <class In> [[nodiscard]] json::ReadResult<timeline::Transcript> read_transcript(In& in);
template <class In> [[nodiscard]] json::ReadResult<timeline::Correction> read_correction(In& in);
template <class In> [[nodiscard]] json::ReadResult<timeline::CaptionBreak> read_caption_break(In& in);
template <class In> [[nodiscard]] json::ReadResult<timeline::CaptionOverride> read_caption_override(In& in);
template <class In> [[nodiscard]] json::ReadResult<timeline::CaptionSettings> read_caption_settings(In& in);
template <class In> [[nodiscard]] json::ReadResult<timeline::Output> read_output(In& in);
// The whole document record. `assetTitles`, `captionBreaks` and `assetColors` are empty when absent; a key
// repeated inside those maps keeps its last value. Nothing is validated here.
template <class In> [[nodiscard]] json::ReadResult<timeline::Project> read_project(In& in);

// Lists of records: a JSON array ("a sequence") read element by element in document order.
template <class In> [[nodiscard]] json::ReadResult<std::vector<timeline::Asset>> read_asset_list(In& in);
template <class In> [[nodiscard]] json::ReadResult<std::vector<timeline::MainSegment>> read_main_list(In& in);
template <class In> [[nodiscard]] json::ReadResult<std::vector<timeline::Overlay>> read_overlay_list(In& in);
template <class In> [[nodiscard]] json::ReadResult<std::vector<timeline::Transcript>> read_transcript_list(In& in);
template <class In> [[nodiscard]] json::ReadResult<std::vector<timeline::Correction>> read_correction_list(In& in);
template <class In> [[nodiscard]] json::ReadResult<std::vector<timeline::CaptionBreak>> read_caption_break_list(In& in);
template <class In>
[[nodiscard]] json::ReadResult<std::vector<timeline::CaptionOverride>> read_caption_override_list(In& in);
template <class In> [[nodiscard]] json::ReadResult<std::vector<timeline::Omission>> read_omission_list(In& in);
template <class In> [[nodiscard]] json::ReadResult<std::vector<timeline::PauseEdit>> read_pause_edit_list(In& in);
// A list of strings (`atomIds`): "a sequence" of "a string".
template <class In> [[nodiscard]] json::ReadResult<std::vector<std::string>> read_string_list(In& in);

}  // namespace tessary::codec
