/*
 * Reads a model catalogue from JSON, checks it and writes it back. Decoding runs in two stages:
 * the text is first turned into plain entries, then create applies the version, id and manifest
 * rules and builds the object. Failures come back as Result values, and TRY leaves at the first
 * one. Encoding writes the same keys that decoding reads, so the two sides must change together.
 */
#include "QuorvelModels/model_catalog.hpp"

#include "QuorvelModels/detail/model_json.hpp"
#include "base/try.hpp"

#include <unordered_set>

namespace tessary::model_store {
namespace {

// The empty test has to come first, because front() on an empty view is undefined. Plain ASCII
// ranges keep the answer independent of the locale. "1.2-x" passes, while ".a" fails on its first
// character and "a_b" on its second.
bool is_catalog_id(std::string_view id) {
    const auto lower_alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    if (id.empty() || !lower_alnum(id.front())) return false;
    for (const char c : id) {
        if (!lower_alnum(c) && c != '.' && c != '-') return false;
    }
    return true;
}

Result<ModelCatalog::Entry> entry_from_json(const platform::JsonValue& object) {
    TRY_VOID(detail::require_object(object, "model"));
    ModelCatalog::Entry entry;
    entry.id = TRY(detail::string_field(object, "id"));
    const std::string runtime = TRY(detail::string_field(object, "runtime"));
    const std::optional<ModelCatalog::Runtime> known = ModelCatalog::runtimeFromRawValue(runtime);
    if (!known) return std::unexpected(JsonError{"unknown runtime \"" + runtime + "\""});
    entry.runtime = *known;
    entry.repo = TRY(detail::string_field(object, "repo"));
    entry.revision = TRY(detail::string_field(object, "revision"));
    entry.files = TRY(detail::files_field(object, "files"));
    entry.license = TRY(detail::string_field(object, "license"));
    entry.minimumMemoryBytes = TRY(detail::unsigned_field(object, "minimumMemoryBytes"));
    entry.notes = TRY(detail::string_field(object, "notes"));
    return entry;
}

}  // namespace

std::optional<ModelCatalog::Runtime> ModelCatalog::runtimeFromRawValue(std::string_view raw) noexcept {
    // A new runtime must be added to this list as well as to rawValue; left out here, encode would
    // write a name that decode then refuses.
    for (const Runtime runtime : {Runtime::llamaCppGGUF, Runtime::liteRTLM, Runtime::liteRTLMWeb}) {
        if (rawValue(runtime) == raw) return runtime;
    }
    return std::nullopt;
}

std::string_view ModelCatalog::rawValue(Runtime runtime) noexcept {
    switch (runtime) {
    case Runtime::llamaCppGGUF: return "llama.cpp-gguf";
    case Runtime::liteRTLM: return "litert-lm";
    case Runtime::liteRTLMWeb: return "litert-lm-web";
    }
    return {};
}

Result<ModelManifest> ModelCatalog::Entry::manifest() const { return ModelManifest::create(repo, revision, files); }

Result<ModelCatalog> ModelCatalog::create(int64_t version, std::vector<Entry> models) {
    if (version != 1)
        return std::unexpected(
            ModelStoreError::invalidManifest("unsupported catalog version " + std::to_string(version)));
    // The set holds views into the entries' own strings, so models must stay untouched until the
    // loop is done; the move comes after the last lookup.
    std::unordered_set<std::string_view> ids;
    for (const Entry& entry : models) {
        // insert gives false in second for an id already present: with a, b, a the third entry
        // fails.
        if (!is_catalog_id(entry.id) || !ids.insert(entry.id).second)
            return std::unexpected(ModelStoreError::invalidManifest("invalid or duplicate catalog id " + entry.id));
        TRY_VOID(ModelManifest::validate(entry.repo, entry.revision, entry.files));
    }
    return ModelCatalog(version, std::move(models));
}

Result<ModelCatalog> ModelCatalog::decode(std::string_view json) {
    const platform::JsonValue document = TRY(detail::parse_json(json));
    TRY_VOID(detail::require_object(document, "catalog"));
    const int64_t version = TRY(detail::integer_field(document, "version"));
    const platform::JsonValue::Array* listed = TRY(detail::array_field(document, "models"));
    std::vector<Entry> models;
    // The entries are read before create looks at the version, so a version 2 document that also
    // names an unknown runtime reports the runtime.
    for (const platform::JsonValue& item : *listed) models.push_back(TRY(entry_from_json(item)));
    return create(version, std::move(models));
}

std::string ModelCatalog::encode() const {
    platform::JsonValue::Array models;
    for (const Entry& entry : m_models) {
        models.emplace_back(platform::JsonValue::Object{{"id", entry.id},
                                                        {"runtime", rawValue(entry.runtime)},
                                                        {"repo", entry.repo},
                                                        {"revision", entry.revision},
                                                        {"files", detail::files_to_json(entry.files)},
                                                        {"license", entry.license},
                                                        {"minimumMemoryBytes", entry.minimumMemoryBytes},
                                                        {"notes", entry.notes}});
    }
    return detail::json_text(platform::JsonValue::Object{{"version", m_version}, {"models", std::move(models)}},
                             platform::JsonStyle::indented);
}

// Ids are unique, so the first match is the only one. The pointer refers into m_models and must
// not outlive this catalogue.
const ModelCatalog::Entry* ModelCatalog::entry(std::string_view id) const noexcept {
    for (const Entry& entry : m_models) {
        if (entry.id == id) return &entry;
    }
    return nullptr;
}

}  // namespace tessary::model_store
