#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "TessaryApp/editor/project_session.hpp"
#include "TessaryProject/agent/client/agent_client.hpp"
#include "platform/json/json_value.hpp"
#include "project-model/asset.hpp"
#include "test-support/files.hpp"

// What the session's tests (and the window's above them) share: a speech service that refuses every
// recognition, for tests that wait for imports, not for captions; an asset's locator as project.json holds it;
// an outside agent editing back to back through the project's socket.
namespace tessary::editor::testing {

class NoSpeech final : public project::SpeechService {
public:
    // `gone` runs when the service goes (with the project's services that own it).
    explicit NoSpeech(std::function<void()> gone = {}) : m_gone(std::move(gone)) {}
    NoSpeech(const NoSpeech&) = delete;
    NoSpeech& operator=(const NoSpeech&) = delete;
    ~NoSpeech() override {
        if (m_gone) m_gone();
    }
    project::Result<Recognition> recognize(const model::Asset&, const std::filesystem::path&, const std::string&,
                                           std::uint64_t, bool, const std::function<void(Stage)>&,
                                           std::stop_token) override {
        return std::unexpected(project::StoreError{"speech_model_unavailable", "No speech model here."});
    }
    void cancel() override {}
    bool defaultModelReady() const override { return false; }

private:
    std::function<void()> m_gone;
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

// An outside agent as `tessary inspect` and `tessary apply` are, on the open project's own socket, on a thread of
// its own: it reads the project and sends one rename made on what it read ("Agent 1", "Agent 2", ...; the undo
// step "Agent Edit"), then the next at once, until `edits` have applied. An edit refused as stale (another commit
// came between its read and its apply) is made again on a fresh read. `woken` runs as each edit is sent and after
// every answer (a driver whose loop sleeps is woken by it to look).
class BackToBackAgent {
public:
    BackToBackAgent(std::filesystem::path project, int edits, std::function<void()> woken)
        : m_thread([this, project = std::move(project), edits, woken = std::move(woken)](std::stop_token stop) {
              run(project, edits, woken, stop);
          }) {}
    BackToBackAgent(const BackToBackAgent&) = delete;
    BackToBackAgent& operator=(const BackToBackAgent&) = delete;
    ~BackToBackAgent() { m_thread.request_stop(); }

    [[nodiscard]] int applied() const { return m_applied.load(); }
    // An edit is on its way: sent, not answered yet.
    [[nodiscard]] bool sending() const { return m_sending.load(); }
    [[nodiscard]] int stale() const { return m_stale.load(); }
    [[nodiscard]] bool finished() const { return m_finished.load(); }
    // Every answer that was neither applied nor stale, as it came.
    [[nodiscard]] std::vector<std::string> otherAnswers() const {
        std::scoped_lock lock(m_mutex);
        return m_other;
    }

private:
    void run(const std::filesystem::path& project, int edits, const std::function<void()>& woken,
             std::stop_token stop) {
        using platform::JsonValue;
        int attempt = 0;
        while (m_applied.load() < edits && !stop.stop_requested()) {
            const auto read =
                platform::parse_json(agent::AgentClient::sendToEndpoint(R"({"method":"inspect"})", project, stop));
            const JsonValue* shown = read ? read->find("value") : nullptr;
            shown = shown ? shown->find("snapshot") : nullptr;
            shown = shown ? shown->find("project") : nullptr;
            if (!shown) {
                note(read ? *platform::write_json(*read, platform::JsonStyle::compact) : "unreadable inspect");
                break;
            }
            const int n = m_applied.load() + 1;
            const JsonValue request = JsonValue::Object{
                {"method", "apply"},
                {"params",
                 JsonValue::Object{{"projectId", *shown->find("id")},
                                   {"operationId", "agent-" + std::to_string(++attempt)},
                                   {"expectedRevision", *shown->find("revision")},
                                   {"actionName", "Agent Edit"},
                                   {"commands", JsonValue::Array{JsonValue::Object{
                                                    {"type", "rename"}, {"title", "Agent " + std::to_string(n)}}}}}}};
            m_sending = true;
            if (woken) woken();
            const std::string answer = agent::AgentClient::sendToEndpoint(
                *platform::write_json(request, platform::JsonStyle::compact), project, stop);
            m_sending = false;
            if (answer.starts_with(R"({"ok":true)"))
                m_applied += 1;
            else if (answer.find(R"("code":"stale_revision")") != std::string::npos)
                m_stale += 1;
            else
                note(answer);
            if (woken) woken();
        }
        m_finished = true;
        if (woken) woken();
    }
    void note(std::string answer) {
        std::scoped_lock lock(m_mutex);
        m_other.push_back(std::move(answer));
    }

    std::atomic<int> m_applied{0};
    std::atomic<int> m_stale{0};
    std::atomic<bool> m_sending{false};
    std::atomic<bool> m_finished{false};
    mutable std::mutex m_mutex;  // guards m_other
    std::vector<std::string> m_other;
    std::jthread m_thread;  // last: joined before the rest goes
};

}  // namespace tessary::editor::testing
