#pragma once

#include "TessaryProject/store_error.hpp"
#include "platform/file_stamp.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::project {

// Which assets of a project belong to its source library, and which flat video was prepared from which
// 360-degree camera original.
struct LibraryManifest {
    std::int64_t version = 1;
    std::string projectID;
    std::set<std::string> assetIDs;
    std::map<std::string, std::string> prepared;  // camera original's asset id -> prepared video's asset id

    static constexpr std::size_t maxEntries = 10'000;

    // invalid_library unless version 1, valid identifiers, at most 10,000 ids and links, and both ends of every
    // link members; invalid_preparation when links form a cycle.
    [[nodiscard]] Result<void> validate() const;

    friend bool operator==(const LibraryManifest&, const LibraryManifest&) = default;
};

// The identity of library.json as the file system reports it (the full 64-bit device, as every stamp of the
// project layer), with its type and permission bits; a change of any field means another file.
struct CatalogFileStamp {
    platform::FileStamp file;
    std::uint16_t mode = 0;

    friend bool operator==(const CatalogFileStamp&, const CatalogFileStamp&) = default;
};

// The only reader and writer of a project's library.json. Updates from this and other processes exclude each
// other by an advisory lock on .tessary/library.lock taken without waiting (project_busy when held); reads
// take no lock but refuse a file replaced or changed while it was read. Calls are serialised.
class LibraryCatalog {
public:
    static constexpr std::size_t maxFileBytes = 2'097'152;

    explicit LibraryCatalog(std::filesystem::path root) : m_root(std::move(root)) {}

    // The project's manifest; an empty one when library.json does not exist (nothing is created).
    [[nodiscard]] Result<LibraryManifest> read(const std::string& projectID) const;
    // Adds the ids to the library; writes only when the set grew.
    [[nodiscard]] Result<void> include(const std::vector<std::string>& assetIDs, const std::string& projectID) const;
    // Records `prepared` as the video prepared from the camera original `original` (replacing an earlier link of
    // that original) and makes both members; writes only when something changed.
    [[nodiscard]] Result<void> link(const std::string& original, const std::string& prepared,
                                    const std::string& projectID) const;

private:
    [[nodiscard]] Result<void> checkRoot() const;
    [[nodiscard]] Result<LibraryManifest> readLocked(const std::string& projectID) const;  // m_mutex held
    [[nodiscard]] Result<void> write(const LibraryManifest& manifest) const;               // m_mutex held
    // Reads the manifest under the library lock, changes a copy and writes it when it differs.
    template <class Change> [[nodiscard]] Result<void> update(const std::string& projectID, Change change) const;

    std::filesystem::path m_root;
    mutable std::mutex m_mutex;
    mutable std::optional<std::pair<CatalogFileStamp, LibraryManifest>> m_cached;
};

}  // namespace tessary::project
