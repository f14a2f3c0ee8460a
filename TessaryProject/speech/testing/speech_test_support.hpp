#pragma once

// What the speech service's tests share: engines of the stand-in helper scripted by their model files, a wait
// for a condition that another thread makes true, and what a speech model controller's tests watch.

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "TessaryProject/speech/speech_configuration.hpp"
#include "TessaryProject/speech/speech_model_controller.hpp"
#include "TessaryProject/speech/warm_speech_helper.hpp"
#include "test-support/temporary_folder.hpp"

namespace tessary::speech::testing {

// Stopping bounds short enough for tests.
inline const HelperTimings kQuickStops{std::chrono::milliseconds(200), std::chrono::milliseconds(200),
                                       std::chrono::milliseconds(400)};

// Writes model files for the stand-in helper, one per engine.
class ScriptedEngines {
public:
    explicit ScriptedEngines(const std::string& name) : m_folder(name) {}

    // The default engine running the stand-in with this script.
    [[nodiscard]] SpeechEngine primary(const std::string& script) {
        return SpeechConfiguration::parakeet(TESSARY_SPEECH_TEST_HELPER, write(script));
    }
    // The fallback engine running the stand-in, which then reports the fallback identities.
    [[nodiscard]] SpeechEngine fallback(const std::string& script = {}) {
        return SpeechConfiguration::raviror(
            TESSARY_SPEECH_TEST_HELPER,
            write("engine " + std::string(SpeechConfiguration::fallbackEngineIdentity) + "\nmodel " +
                  std::string(SpeechConfiguration::fallbackModelIdentity) + "\n" + script));
    }
    // Rewrites an engine's script: helpers started from now on follow the new one.
    void rewrite(const SpeechEngine& engine, const std::string& script) const {
        (void)m_folder.write(engine.model.filename(), script);
    }
    [[nodiscard]] const std::filesystem::path& folder() const { return m_folder.path(); }

private:
    std::filesystem::path write(const std::string& script) {
        return m_folder.write("model-" + std::to_string(++m_count), script);
    }

    test_support::TemporaryFolder m_folder;
    int m_count = 0;
};

// Polls until the condition holds, for at most 20 s; whether it did.
inline bool eventually(const std::function<bool()>& condition) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The retry pauses a speech model controller asks for, its prewarms (at once, always ready) and the prewarm
// fingerprint it keeps; `attach` points a controller's services at them. Thread-safe.
class ControllerProbe {
public:
    // Each pause lasts this long instead; none: as long as the schedule says.
    std::optional<std::chrono::milliseconds> pause = std::chrono::milliseconds(0);
    std::atomic<int> prewarms = 0;

    void attach(SpeechModelController::Services& services) {
        services.pauseFor = [this](std::chrono::milliseconds wait) {
            const std::scoped_lock lock(m_mutex);
            m_pauses.push_back(wait);
            return pause.value_or(wait);
        };
        services.prewarmDelay = std::chrono::milliseconds(0);
        services.prewarm = [this](std::stop_token) -> std::optional<PrewarmOutcome> {
            ++prewarms;
            return PrewarmOutcome{PrewarmOutcome::Kind::ready, 12.0, {}};
        };
        services.readFingerprint = [this] {
            const std::scoped_lock lock(m_mutex);
            return m_fingerprint;
        };
        services.writeFingerprint = [this](const std::string& fingerprint) {
            const std::scoped_lock lock(m_mutex);
            m_fingerprint = fingerprint;
        };
        services.system = "6.1";
    }
    [[nodiscard]] std::vector<std::chrono::milliseconds> pauses() {
        const std::scoped_lock lock(m_mutex);
        return m_pauses;
    }
    [[nodiscard]] std::optional<std::string> fingerprint() {
        const std::scoped_lock lock(m_mutex);
        return m_fingerprint;
    }
    // Forgets the pauses, prewarms and fingerprint.
    void reset() {
        const std::scoped_lock lock(m_mutex);
        m_pauses.clear();
        m_fingerprint.reset();
        prewarms = 0;
    }

private:
    std::mutex m_mutex;  // guards every member below
    std::vector<std::chrono::milliseconds> m_pauses;
    std::optional<std::string> m_fingerprint;
};

}  // namespace tessary::speech::testing
