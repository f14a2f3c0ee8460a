#include "TessaryApp/core/project_services.hpp"

#include <utility>

#include "TessaryProject/speech/speech_configuration.hpp"
#include "TessaryProject/speech/speech_service.hpp"
#include "platform/serial_executor.hpp"

namespace tessary::app {

namespace {

// Service calls that wait on a project store run here, never on the main thread.
platform::SerialExecutor& services_executor() {
    static platform::SerialExecutor executor;
    return executor;
}

}  // namespace

ProjectServices::ProjectServices(std::shared_ptr<ProjectEditorStore> store, MainQueue& main, OnChange onChange,
                                 OnStatus onStatus)
    : m_store(std::move(store)),
      m_main(main),
      m_speech(std::make_unique<speech::SpeechService>()),
      m_importer(std::make_unique<project::ImportCoordinator>(m_store->actor(), *m_speech, std::move(onChange),
                                                              std::move(onStatus))) {
    // Transcripts the basic engine made while the accurate model was awaited carry this model identity; only
    // those are replaced once the accurate model is ready.
    m_importer->setFallbackModelIdentity(std::string(speech::SpeechConfiguration::fallbackModelIdentity));
}

ProjectServices::~ProjectServices() = default;

void ProjectServices::reconcile(std::function<void(project::Result<void>)> done) {
    (void)services_executor().submit([self = shared_from_this(), done = std::move(done)](std::stop_token) mutable {
        auto result = self->m_importer->reconcile();
        self->m_main.post([done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); });
    });
}

void ProjectServices::upgradeFallbackTranscripts() {
    (void)services_executor().submit(
        [self = shared_from_this()](std::stop_token) { self->m_importer->upgradeFallbackTranscripts(); });
}

void ProjectServices::cancelAll(std::function<void()> done) {
    (void)services_executor().submit([self = shared_from_this(), done = std::move(done)](std::stop_token) mutable {
        self->m_importer->cancelAll();
        self->m_main.post(std::move(done));
    });
}

}  // namespace tessary::app
