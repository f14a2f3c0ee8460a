#pragma once

#include "QuorvelModels/model_manifest.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::model_store {

// A JSON document listing downloadable models, each with its runtime, pinned files, licence, memory need and
// a note. Every value passed validation: the only ways to make one are `create` and `decode`.
class ModelCatalog {
public:
    enum class Runtime { llamaCppGGUF, liteRTLM, liteRTLMWeb };
    // "llama.cpp-gguf", "litert-lm", "litert-lm-web"; nothing for any other text.
    [[nodiscard]] static std::optional<Runtime> runtimeFromRawValue(std::string_view raw) noexcept;
    [[nodiscard]] static std::string_view rawValue(Runtime runtime) noexcept;

    struct Entry {
        std::string id;
        Runtime runtime = Runtime::llamaCppGGUF;
        std::string repo;
        std::string revision;
        std::vector<ModelFile> files;
        std::string license;
        uint64_t minimumMemoryBytes = 0;
        std::string notes;

        // The entry's manifest, validated again (never failing for an entry of a valid catalogue).
        [[nodiscard]] Result<ModelManifest> manifest() const;
        friend bool operator==(const Entry&, const Entry&) = default;
    };

    // Validates and builds: version 1 only ("unsupported catalog version N"), ids of
    // ^[a-z0-9][a-z0-9.-]*$ and unique ("invalid or duplicate catalog id <id>"), each entry's repo, revision
    // and files a valid manifest; the first failure in document order is reported.
    [[nodiscard]] static Result<ModelCatalog> create(int64_t version, std::vector<Entry> models);
    // Reads a document and validates it. Malformed JSON, a missing key, a wrong type (a negative memory
    // size included) or an unknown runtime fail with a JsonError; a broken rule with its ModelStoreError.
    [[nodiscard]] static Result<ModelCatalog> decode(std::string_view json);
    // Every key, pretty-printed.
    [[nodiscard]] std::string encode() const;

    [[nodiscard]] int64_t version() const noexcept { return m_version; }
    [[nodiscard]] const std::vector<Entry>& models() const noexcept { return m_models; }
    // The entry with this id, or nothing.
    [[nodiscard]] const Entry* entry(std::string_view id) const noexcept;

    friend bool operator==(const ModelCatalog&, const ModelCatalog&) = default;

private:
    ModelCatalog(int64_t version, std::vector<Entry> models) : m_version(version), m_models(std::move(models)) {}
    int64_t m_version;
    std::vector<Entry> m_models;
};

}  // namespace tessary::model_store
