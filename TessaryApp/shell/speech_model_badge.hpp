#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QObject>
#include <QPointer>

#include "TessaryProject/speech/speech_model_controller.hpp"

namespace tessary::ui {
class CalmLabel;
class HoverButton;
}  // namespace tessary::ui

namespace tessary::app {

class DefaultsStore;
class StatusBadgeView;

// The defaults key holding the fingerprint of the last successful prewarm of a speech helper.
inline constexpr const char* kSpeechPrewarmKey = "SpeechPrewarm1";
// True once the earlier versions' model folder was removed or found absent.
inline constexpr const char* kLegacyModelCleanupKey = "LegacyModelCleanup1";

// The application's one speech model controller on the main thread: it runs the plain controller (store choice,
// install with retries, readiness, prewarm), shows its state in a floating status badge with a "Try Again"
// button, keeps the prewarm fingerprint in the application's defaults and announces readiness. The plain
// controller's callbacks come from its threads and are handed to the main thread here; those arriving after
// this object is gone are dropped.
class SpeechModelBadge : public QObject {
    Q_OBJECT
public:
    using Services = speech::SpeechModelController::Services;
    using State = speech::SpeechModelController::State;

    // `defaults`: where the prewarm fingerprint and the legacy cleanup are kept (the application’s defaults
    // when null).
    explicit SpeechModelBadge(Services services = speech::SpeechModelController::standardServices(),
                              DefaultsStore* defaults = nullptr, QObject* parent = nullptr);
    ~SpeechModelBadge() override;
    SpeechModelBadge(const SpeechModelBadge&) = delete;
    SpeechModelBadge& operator=(const SpeechModelBadge&) = delete;

    // The badge: hidden while there is nothing to say. The editor's root view adopts it; until then this
    // object owns it.
    [[nodiscard]] StatusBadgeView* badge() const { return m_badge; }
    [[nodiscard]] ui::CalmLabel* label() const { return m_label; }
    [[nodiscard]] ui::HoverButton* button() const { return m_button; }

    // Called on the main thread each time the model becomes ready, after `modelBecameReady`.
    std::function<void()> onReady;

    // Chooses this launch's model store and starts installing when the launch manages the model; nothing while
    // an install loop exists.
    void start(const speech::SpeechModelLaunch& launch);
    // Ends the install loop, its pause and the prewarm (waiting for them); the shown state stays.
    void stop();
    // The button's action: in the retry notice only, shows the download again and retries at once.
    void tryAgain();

    // The state last shown.
    [[nodiscard]] const State& state() const { return m_state; }

    // The facts of this process's launch: its environment, defaults suite, "--smoke-test" and resources.
    [[nodiscard]] static speech::SpeechModelLaunch currentLaunch();

signals:
    // The speech model became ready ("com.tessary.speechModelBecameReady").
    void modelBecameReady();

private:
    void render(const State& state);  // draws only a state that differs from the shown one
    void draw();
    void announceReady();

    DefaultsStore* m_defaults;
    ui::CalmLabel* m_label;     // owned by the badge
    ui::HoverButton* m_button;  // owned by the badge
    QPointer<StatusBadgeView> m_badge;
    State m_state;
    struct Fingerprint;
    std::shared_ptr<Fingerprint> m_fingerprint;  // the stored prewarm fingerprint, shared with the controller
    std::unique_ptr<speech::SpeechModelController> m_controller;  // last: stopped and destroyed first
};

}  // namespace tessary::app
