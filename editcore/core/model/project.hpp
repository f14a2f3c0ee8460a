#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "editcore/core/error.hpp"

#include "editcore/core/model/asset.hpp"
#include "editcore/core/model/caption.hpp"
#include "editcore/core/model/compact_map.hpp"
#include "editcore/core/model/main_segment.hpp"
#include "editcore/core/model/output.hpp"
#include "editcore/core/model/overlay.hpp"
#include "editcore/core/model/transcript.hpp"

namespace tessary::timeline {

// The whole state of one video project, as a tree of plain values. Records refer to one another by id text;
// maps are keyed by asset id and ordered by the bytes of the key (std::string compares bytes).
struct Project {
    std::uint32_t schema_version = 1;
    std::string id;
    std::string title;
    std::uint64_t revision = 0;
    std::vector<Asset> assets;  // registration order; a position here is the asset's index
    AssetTitles asset_titles;
    std::vector<MainSegment> main;  // the clips in playing order
    std::vector<Overlay> overlays;
    std::vector<Transcript> transcripts;
    std::vector<Correction> corrections;
    CaptionSettings caption_settings;
    CaptionOverrides caption_overrides;
    CaptionBreaks caption_breaks;
    AssetColors asset_colors;  // clip colour index 0 to 7 per asset
    Output output;

    // The empty project a session starts from without a document: a fresh random id, "Untitled",
    // schema version 1, revision 0, default caption style and the portrait output.
    [[nodiscard]] static Project untitled();
    // Reads and validates project JSON text: at most 32 MiB, one project record followed only by white
    // space, reader faults as invalid_json, then validate::validate_project. Defined by the document codec.
    [[nodiscard]] static Result<Project> from_json(std::string_view text);

    // The first asset with this id; else unknown_asset "Unknown asset: <id>".
    [[nodiscard]] Result<const Asset*> asset(std::string_view asset_id) const;
    // The asset's current transcript (greatest generation, the later one on a tie), or none.
    [[nodiscard]] const Transcript* current_transcript(std::string_view asset_id) const;
    // The colour index of every asset used by a clip: its `asset_colors` entry, else the least-used index
    // (lowest on ties) at the moment the asset is first met in `main`.
    [[nodiscard]] AssetColors clip_colors() const;
    // Stores the clip colour of every main-track asset that has no `asset_colors` entry yet; existing
    // entries stay as they are, so pinning twice changes nothing more.
    void pin_clip_colors();

    friend bool operator==(const Project&, const Project&) = default;
};

}  // namespace tessary::timeline
