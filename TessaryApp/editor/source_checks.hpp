#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/log.hpp"
#include "project-model/asset.hpp"
#include "project-model/command_dictionary.hpp"
#include "project-model/snapshot.hpp"

// The file-system side of missing sources: which linked files of a project cannot be read, whether a file
// that is there refuses to be opened, whether a chosen file can stand in for a source at all, and the one
// command that points an asset at its file again. Plain blocking calls: the editor runs the scan off its
// main thread.
namespace tessary::editor {

// Whether the asset's file is there but cannot be opened for reading. False without a project folder, for a
// locator that does not resolve, for a missing file and for a readable one.
[[nodiscard]] bool sourceIsUnreadable(const model::Asset& asset, const std::optional<std::filesystem::path>& directory);

// The assets, in project order, that a main segment or a media overlay uses and whose locator does not
// resolve against `directory` or names no readable regular file. Unused assets and text overlays are never
// looked at. Stops early (with what it found so far) when a stop is requested.
[[nodiscard]] std::vector<model::Asset> findUnavailableSources(const model::Snapshot& snapshot,
                                                               const std::filesystem::path& directory,
                                                               std::stop_token stop = {});

// Why a file chosen to stand in for a source cannot be one (a folder, or a project folder by its extension,
// in any letter case); none for anything else, which the content check then decides.
[[nodiscard]] std::optional<std::string> chosenFileProblem(const std::filesystem::path& chosen);

// The log of the ways back to sources: preview retries, automatic reconnects.
[[nodiscard]] const platform::LogCategory& recovery_log();

// The relink_asset command pointing `assetId` at `locator`, keeping its content hash.
[[nodiscard]] model::CommandDictionary relink_command(const std::string& assetId, const model::Locator& locator,
                                                      const std::string& contentHash);

}  // namespace tessary::editor
