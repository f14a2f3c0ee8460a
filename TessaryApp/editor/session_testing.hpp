#pragma once

#include <memory>

#include "TessaryApp/editor/project_session.hpp"

// What the session's tests share: a speech service that refuses every recognition, for tests that wait for
// imports, not for captions.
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

}  // namespace tessary::editor::testing
