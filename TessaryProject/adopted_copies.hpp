#pragma once

#include "TessaryProject/collection_store.hpp"
#include "TessaryProject/store_error.hpp"
#include "project-model/snapshot.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tessary::project {

// The mark that a file in a project's assets folder is a copy owned by that project (pasted or dropped media
// adopted into the folder): the extended attribute "org.tessary.adopted-copy" holding the project's id.
struct AdoptedCopy {
    static constexpr const char* kAttribute = "user.org.tessary.adopted-copy";

    // Marks the file at `path` as this project's copy, replacing an earlier mark; a symbolic link is never
    // followed (Linux keeps no such attribute on a link, so marking one fails). "adopted_mark" for an empty id
    // or a file that cannot take the attribute; the file is then left as it was.
    [[nodiscard]] static Result<void> mark(const std::filesystem::path& path, std::string_view projectId);
    // The same on an open file, for a caller that has just made it and holds it.
    [[nodiscard]] static Result<void> mark(int descriptor, std::string_view projectId);

    // True only when the open file carries the mark with exactly this project's id; false for an empty id, a
    // missing, longer or different value, and any failure. Changes nothing.
    [[nodiscard]] static bool isMarked(int descriptor, std::string_view projectId);
    // The same for the file at `path`, opened without following a link: a link, a missing or unreadable file
    // is not marked.
    [[nodiscard]] static bool isMarked(const std::filesystem::path& path, std::string_view projectId);
};

// The file name of "assets/<name>" (exactly two pieces, the name not empty, "." or ".."); nothing otherwise.
[[nodiscard]] std::optional<std::string> collectedFileName(std::string_view relativePath);

// After a collection commit, deletes each picture's adopted copy that the collection superseded: only a file
// no committed asset refers to, marked as this project's copy, holding the same bytes as its content-addressed
// replacement and still the very file that was checked. Every doubt keeps the file; reports nothing. All file
// access is relative to one assets folder descriptor and never follows links.
void removeSupersededCopies(const model::Snapshot& before, const std::filesystem::path& projectDirectory,
                            CollectionStore& store);

}  // namespace tessary::project
