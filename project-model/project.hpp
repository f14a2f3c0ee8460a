#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "project-model/asset.hpp"
#include "project-model/caption.hpp"
#include "project-model/command_dictionary.hpp"
#include "project-model/main_segment.hpp"
#include "project-model/output.hpp"
#include "project-model/overlay.hpp"
#include "project-model/transcript.hpp"

namespace tessary::model {

// The application's exact mirror of the project document. It is also the writer of the saved document, so a
// key of the core's document that this record does not hold is dropped at the next save.
struct Project {
    std::int64_t schemaVersion = 0;
    std::string id;
    std::string title;
    std::uint64_t revision = 0;
    std::vector<Asset> assets;
    std::optional<std::map<std::string, std::string>> assetTitles;
    std::vector<MainSegment> main;
    std::vector<Overlay> overlays;
    std::vector<Transcript> transcripts;
    std::vector<Correction> corrections;
    CaptionSettings captionSettings;
    std::vector<CaptionOverride> captionOverrides;
    std::optional<std::vector<CaptionBreak>> captionBreaks;
    std::optional<std::map<std::string, std::int64_t>> assetColors;
    Output output;

    // The asset's custom title trimmed of white space and line breaks at both ends; none when there is no
    // entry for the id or the trimmed entry is empty.
    [[nodiscard]] std::optional<std::string> customTitle(std::string_view assetId) const;
    // The custom title of the asset's id, else the asset's file display name. The asset need not belong here.
    [[nodiscard]] std::string displayTitle(const Asset& asset) const;
    // displayTitle of the first asset with that id; none when no asset has it.
    [[nodiscard]] std::optional<std::string> displayTitle(std::string_view assetId) const;
    // Whether captionBreaks holds a break with both ids.
    [[nodiscard]] bool hasCaptionBreak(std::string_view transcriptId, std::string_view atomId) const;

    // The set_asset_title command: the title unchanged, or null when none is given.
    [[nodiscard]] static CommandDictionary setAssetTitleCommand(std::string_view assetId,
                                                                std::optional<std::string_view> title);
    // The set_caption_break command.
    [[nodiscard]] static CommandDictionary setCaptionBreakCommand(std::string_view transcriptId,
                                                                  std::string_view atomId, bool enabled);

    friend bool operator==(const Project&, const Project&) = default;
};

[[nodiscard]] platform::JsonValue to_json(const Project& project);

}  // namespace tessary::model
