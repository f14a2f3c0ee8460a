#pragma once

#include "QuorvelModels/model_store_error.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::model_store {

// One file of a model: its path inside the model's folder ("/"-separated, relative), exact size, SHA-256 as
// lowercase hexadecimal and the HTTPS address it is fetched from. Checked only as part of a manifest.
struct ModelFile {
    std::string path;
    int64_t bytes = 0;
    std::string sha256;
    std::string url;

    friend bool operator==(const ModelFile&, const ModelFile&) = default;
};

// A model-hub repository pinned to one commit and the files taken from it. Every value passed validation:
// the only ways to make one are `create` and `decode`.
class ModelManifest {
public:
    // Validates and builds; fails with the first broken rule (`invalidManifest` or `unsafePath`).
    [[nodiscard]] static Result<ModelManifest> create(std::string repository, std::string revision,
                                                      std::vector<ModelFile> files);
    // The validation alone, in its fixed order, reporting only the first broken rule.
    [[nodiscard]] static Result<void> validate(std::string_view repository, std::string_view revision,
                                               const std::vector<ModelFile>& files);
    // Reads {"repository", "revision", "files"} and validates; a malformed document, missing key or wrong
    // type fails with a JsonError, a broken rule with its ModelStoreError.
    [[nodiscard]] static Result<ModelManifest> decode(std::string_view json);
    // Every key, compact.
    [[nodiscard]] std::string encode() const;

    [[nodiscard]] const std::string& repository() const noexcept { return m_repository; }
    [[nodiscard]] const std::string& revision() const noexcept { return m_revision; }
    [[nodiscard]] const std::vector<ModelFile>& files() const noexcept { return m_files; }

    // owner "--" name "@" revision: the entry's folder name in the store; never holds "/".
    [[nodiscard]] std::string entryName() const;
    // The sum of the files' sizes (validation keeps it within 64 bits).
    [[nodiscard]] int64_t totalBytes() const noexcept;
    // Whether the pin was never recorded: the revision or a file's SHA-256 is all zeros. No download of such a
    // manifest can pass its check, so it is never offered and the installer refuses it before any request.
    [[nodiscard]] bool isPlaceholder() const noexcept;

    friend bool operator==(const ModelManifest&, const ModelManifest&) = default;

private:
    ModelManifest(std::string repository, std::string revision, std::vector<ModelFile> files)
        : m_repository(std::move(repository)), m_revision(std::move(revision)), m_files(std::move(files)) {}
    std::string m_repository;
    std::string m_revision;
    std::vector<ModelFile> m_files;
};

// The largest number of files a manifest may hold.
inline constexpr size_t kMaximumManifestFiles = 10'000;

// Whether a path is safe inside a model folder: 1 to 1,024 UTF-8 bytes, relative, no NUL, and every
// "/"-separated component non-empty and not beginning with ".".
[[nodiscard]] bool is_safe_model_path(std::string_view path) noexcept;

// The entry name of a repository and revision, without validating them.
[[nodiscard]] std::string entry_name_of(std::string_view repository, std::string_view revision);

}  // namespace tessary::model_store
