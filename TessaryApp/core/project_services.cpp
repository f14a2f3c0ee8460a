#include "TessaryApp/core/project_services.hpp"

#include <utility>

#include "platform/serial_executor.hpp"

namespace tessary::app {

namespace {

// Service calls that wait on a project store run here, never on the main thread.
platform::SerialExecutor& services_executor() {
    static platform::SerialExecutor executor;
    return executor;
}

// The speech service until the speech helper is wired in: every recognition fails with the speech layer's
// "unavailable" error, so an asset's captions fail once, plainly, instead of waiting forever.
class UnavailableSpeech final : public project::SpeechService {
public:
    project::Result<Recognition> recognize(const model::Asset&, const std::filesystem::path&, const std::string&,
                                           std::uint64_t, bool, const std::function<void(Stage)>&,
                                           std::stop_token) override {
        return std::unexpected(
            project::StoreError{"speech_unavailable", "Speech recognition is not available in this build."});
    }
    void cancel() override {}
    [[nodiscard]] bool defaultModelReady() const override { return false; }
};

}  // namespace

ProjectServices::ProjectServices(std::shared_ptr<ProjectEditorStore> store, MainQueue& main, OnChange onChange,
                                 OnStatus onStatus)
    : m_store(std::move(store)),
      m_main(main),
      m_speech(std::make_unique<UnavailableSpeech>()),
      m_importer(std::make_unique<project::ImportCoordinator>(m_store->actor(), *m_speech, std::move(onChange),
                                                              std::move(onStatus))) {}

ProjectServices::~ProjectServices() = default;

void ProjectServices::reconcile(std::function<void(project::Result<void>)> done) {
    (void)services_executor().submit([self = shared_from_this(), done = std::move(done)](std::stop_token) mutable {
        auto result = self->m_importer->reconcile();
        self->m_main.post([done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); });
    });
}

void ProjectServices::cancelAll(std::function<void()> done) {
    (void)services_executor().submit([self = shared_from_this(), done = std::move(done)](std::stop_token) mutable {
        self->m_importer->cancelAll();
        self->m_main.post(std::move(done));
    });
}

}  // namespace tessary::app
