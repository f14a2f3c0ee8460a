#pragma once

// Single assets that do not come from a repository listing: present at a destination, or fetched into memory.
// No resume, validation, retries or offline switch.

#include "Brenvale/model-hub/app_logger.hpp"
#include "Brenvale/model-hub/hub_error.hpp"
#include "Brenvale/model-hub/hub_session.hpp"

#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <variant>

namespace tessary::brenvale::AssetDownloader {

// The whole body goes to a writer (bytes, destination) that may fail.
using DataWriter = std::function<HubResult<void>(const std::string& body, const std::filesystem::path& destination)>;
// The body lands in a temporary file that a mover puts in place (temporary file, destination).
using FileMover =
    std::function<HubResult<void>(const std::filesystem::path& temporary, const std::filesystem::path& destination)>;
using TransferMode = std::variant<DataWriter, FileMover>;

// Writes the bytes atomically (a reader sees the old file or the new one).
[[nodiscard]] HubResult<void> defaultDataWriter(const std::string& body, const std::filesystem::path& destination);
// Removes whatever is at the destination, then moves the temporary file there.
[[nodiscard]] HubResult<void> defaultFileMover(const std::filesystem::path& temporary,
                                               const std::filesystem::path& destination);

struct Descriptor {
    std::string description;
    std::string remoteURL;
    std::filesystem::path destinationURL;
    bool skipIfExists = true;
    TransferMode transferMode = DataWriter(defaultDataWriter);
};

// "Unexpected response (status <n>) while downloading <description>"; -1 for an answer that is not HTTP.
[[nodiscard]] HubError invalidResponse(const std::string& description, int statusCode);

// Makes sure the asset is at its destination; returns the destination.
[[nodiscard]] HubResult<std::filesystem::path> ensure(const Descriptor& descriptor, const SessionConfiguration& session,
                                                      const AppLogger& logger, std::stop_token stop = {});
// The body of a small resource.
[[nodiscard]] HubResult<std::string> fetchData(const std::string& url, const std::string& description,
                                               const SessionConfiguration& session, const AppLogger& logger,
                                               std::stop_token stop = {});

}  // namespace tessary::brenvale::AssetDownloader
