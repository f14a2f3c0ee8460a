#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "TessaryApp/editor/project_session.hpp"
#include "platform/json/json_value.hpp"
#include "project-model/asset.hpp"
#include "test-support/files.hpp"

// What the session's tests (and the window's above them) share: a speech service that refuses every
// recognition, for tests that wait for imports, not for captions; an asset's locator as project.json holds it.
namespace tessary::editor::testing {

class NoSpeech final : public project::SpeechService {
public:
    project::Result<Recognition> recognize(const model::Asset&, const std::filesystem::path&, const std::string&,
                                           std::uint64_t, bool, const std::function<void(Stage)>&,
                                           std::stop_token) override {
        return std::unexpected(project::StoreError{"speech_model_unavailable", "No speech model here."});
    }
    void cancel() override {}
    bool defaultModelReady() const override { return false; }
};

// A session's options with the speech service above and the edit core library where it is found.
inline ProjectSession::Options quiet_speech() {
    return ProjectSession::Options{.coreLibrary = std::nullopt, .speech = [] { return std::make_unique<NoSpeech>(); }};
}

// The locator of the asset with that id as the project folder's project.json holds it; empty when there is none.
inline model::Locator locator_on_disk(const std::filesystem::path& project, const std::string& assetId) {
    const auto parsed = platform::parse_json(test_support::read_file(project / "project.json"));
    if (!parsed) return {};
    for (const platform::JsonValue& asset : parsed->find("assets")->as_array())
        if (asset.find("id")->as_string() == assetId) {
            const platform::JsonValue* locator = asset.find("locator");
            return {locator->find("kind")->as_string(), locator->find("path")->as_string()};
        }
    return {};
}

}  // namespace tessary::editor::testing
