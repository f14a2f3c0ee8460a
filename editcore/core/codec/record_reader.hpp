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
// read_value<T, In> (member_table.hpp) reads any record of the document (TESSARY_DOCUMENT_RECORDS);
// read_overlay and read_overlay_content are two of its instances. An exact time {value, timescale} ("struct
// Wire") is checked and reduced by time::MediaTime::create. Overlay content is a tagged union: `kind`
// "media" or "text" anywhere among the members, or first in the positional form; from a held value the tag
// may also be the variant's index (0 media, 1 text). In the project `assetTitles`, `captionBreaks` and
// `assetColors` are empty when absent; a key repeated inside those maps keeps its last value. Nothing is
// validated here.
namespace tessary::codec {

template <class In> [[nodiscard]] json::ReadResult<timeline::OverlayContent> read_overlay_content(In& in) {
    return read_value<timeline::OverlayContent>(in);
}
template <class In> [[nodiscard]] json::ReadResult<timeline::Overlay> read_overlay(In& in) {
    return read_value<timeline::Overlay>(in);
}

}  // namespace tessary::codec
