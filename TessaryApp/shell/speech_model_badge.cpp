/*
 * Runs the speech model controller and mirrors its state in a status badge with a retry button.
 * The controller reports from its own threads; each report is queued to this object's thread,
 * where render() drops a repeated state and draw() turns a new one into text, tip, colour, button
 * and progress. The prewarm fingerprint is kept twice: in a copy under a mutex for the
 * controller's threads, and in the defaults. start() loads the copy from the defaults, and each
 * write updates the copy at once and the defaults through the event queue.
 */
#include "TessaryApp/shell/speech_model_badge.hpp"

#include <mutex>

#include <QCoreApplication>

#include "QuorvelUI/calm_text_field.hpp"
#include "QuorvelUI/editor_colors.hpp"
#include "QuorvelUI/hover_button.hpp"
#include "QuorvelUI/native_style.hpp"
#include "TessaryApp/kit/app_settings.hpp"
#include "TessaryApp/kit/status_badge_view.hpp"
#include "TessaryProject/speech/speech_configuration.hpp"

namespace tessary::app {

namespace {

using Kind = speech::SpeechModelController::State::Kind;

constexpr const char* kDownloadingText = "Getting the speech model…";
constexpr const char* kDownloadingTip =
    "Tessary downloads its accurate speech model once. Until it’s ready, captions use the basic model and update "
    "automatically afterwards.";
constexpr const char* kRetryingText = "Couldn’t download the speech model. Retrying…";
constexpr const char* kRetryingTip =
    "Tessary keeps trying in the background. Captions use the basic model until the download finishes.";
constexpr const char* kTryAgain = "Try Again";
constexpr const char* kBuiltinReadyTip =
    "Tessary transcribes English on this computer with its built-in recognizer. On clear read speech about one "
    "word in three comes out wrong: correct them in the transcript.";
constexpr const char* kBuiltinMissingText = "English transcription needs its speech model";

}  // namespace

// The controller's threads read the stored fingerprint and hand a new one to the main thread, which keeps it in
// the defaults; the defaults themselves are touched on the main thread only.
struct SpeechModelBadge::Fingerprint {
    std::mutex mutex;  // guards `stored`
    std::optional<std::string> stored;
};

SpeechModelBadge::SpeechModelBadge(Services services, DefaultsStore* defaults, QObject* parent)
    : QObject(parent),
      m_defaults(defaults),
      m_label(new ui::CalmLabel()),
      m_fingerprint(std::make_shared<Fingerprint>()) {
    // The title is empty here because draw() sets it through the badge, together with the button's
    // visibility.
    auto factory = ui::NativeStyle::button("", ui::NativeIcon::info, ui::NativeButtonPresentation::labelOnly,
                                           std::nullopt, std::nullopt, nullptr);
    m_button = new ui::HoverButton(*factory);
    m_button->set_action([this] { tryAgain(); });
    m_badge = new StatusBadgeView(m_label, m_button);
    // Puts the badge into its starting state before any report can arrive.
    draw();

    // Replaces any reader the caller supplied. The lambda shares ownership of the copy, so the
    // mutex lives as long as the lambda does.
    services.readFingerprint = [fingerprint = m_fingerprint] {
        const std::scoped_lock lock(fingerprint->mutex);
        return fingerprint->stored;
    };
    services.writeFingerprint = [this, fingerprint = m_fingerprint](const std::string& value) {
        {
            // The inner block frees the mutex before the call is queued. A read that follows sees
            // the new value even while the defaults still wait for the event loop.
            const std::scoped_lock lock(fingerprint->mutex);
            fingerprint->stored = value;
        }
        // The value is captured by copy, as the reference may be gone when the call runs. Passing
        // this as the context makes Qt drop the call if the object is destroyed first.
        QMetaObject::invokeMethod(
            this,
            [this, value] { (m_defaults ? *m_defaults : AppDefaults::current()).setData(kSpeechPrewarmKey, value); },
            Qt::QueuedConnection);
    };
    // Read by start() on the main thread; written from the cleanup's thread.
    services.readLegacyCleanupDone = [this] {
        return (m_defaults ? *m_defaults : AppDefaults::current()).boolValue(kLegacyModelCleanupKey);
    };
    services.writeLegacyCleanupDone = [this] {
        QMetaObject::invokeMethod(
            this, [this] { (m_defaults ? *m_defaults : AppDefaults::current()).setBool(kLegacyModelCleanupKey, true); },
            Qt::QueuedConnection);
    };
    // An empty or "dev" build gives way to the application's version, and to "dev" if that is
    // empty too; a build of "7" stays as it is.
    if (services.build.empty() || services.build == "dev") {
        const QString version = QCoreApplication::applicationVersion();
        services.build = version.isEmpty() ? "dev" : version.toStdString();
    }
    // Moves the services away, so every change to them has to come before this line.
    m_controller = std::make_unique<speech::SpeechModelController>(std::move(services));
    // Both callbacks come from the controller's threads, which end before this object does.
    m_controller->setOnStateChange([this](const State& state) {
        // Calls queued to one object run in the order they were posted, so states are drawn in the
        // order they were reported.
        QMetaObject::invokeMethod(
            this, [this, state] { render(state); }, Qt::QueuedConnection);
    });
    m_controller->setOnReady([this] {
        QMetaObject::invokeMethod(
            this, [this] { announceReady(); }, Qt::QueuedConnection);
    });
}

SpeechModelBadge::~SpeechModelBadge() {
    // Reset by hand because members are destroyed only after this body: the controller's threads
    // must have ended before the badge is deleted below.
    m_controller.reset();
    // Until a view adopts the badge, it is ours.
    if (m_badge && !m_badge->parent()) delete m_badge.data();
}

speech::SpeechModelLaunch SpeechModelBadge::currentLaunch() {
    const LaunchSettings& settings = launch_settings();
    speech::SpeechModelLaunch launch;
    launch.environment = speech::process_environment();
    launch.defaultsSuiteActive = AppDefaults::isSuiteActive();
    launch.smokeTest = has_argument(settings.arguments, "--smoke-test");
    launch.resources = speech::SpeechConfiguration::resourcesFolder();
    return launch;
}

void SpeechModelBadge::start(const speech::SpeechModelLaunch& launch) {
    {
        // The copy must be filled before the controller starts, since its threads read nothing
        // else. The block also ends the lock first, because readFingerprint takes the same mutex.
        const std::scoped_lock lock(m_fingerprint->mutex);
        m_fingerprint->stored = (m_defaults ? *m_defaults : AppDefaults::current()).data(kSpeechPrewarmKey);
    }
    m_controller->start(launch);
}

// A state queued before the stop is still drawn when the event loop reaches it.
void SpeechModelBadge::stop() { m_controller->stop(); }

void SpeechModelBadge::tryAgain() { m_controller->tryAgain(); }

void SpeechModelBadge::announceReady() {
    emit modelBecameReady();
    // Calling an empty std::function throws, so an unset callback is skipped.
    if (onReady) onReady();
}

void SpeechModelBadge::render(const State& state) {
    if (state == m_state) return;
    // Stored before drawing, because draw() takes no argument and reads the state from here.
    m_state = state;
    draw();
}

// Sets every part of the badge on each call, so nothing is left over from the state before: going
// from retrying to downloading also hides the button and restores the normal text colour.
void SpeechModelBadge::draw() {
    // Becomes null when the view that adopted the badge destroys it. The label and button belong
    // to the badge and go with it, so this check covers their plain pointers too.
    if (!m_badge) return;
    const State& state = m_state;
    QString text;
    std::optional<QString> tip;
    bool buttonShown = false;
    switch (state.kind) {
    case Kind::downloading:
        text = kDownloadingText;
        tip = QString(kDownloadingTip);
        break;
    case Kind::retrying:
        text = kRetryingText;
        tip = QString(kRetryingTip);
        buttonShown = true;
        break;
    case Kind::ready:
        // The built-in recogniser says it is there, by name; a downloaded model needs no word once ready.
        if (!state.name.empty()) {
            // A name of "Built-in English recognizer" shows as "Built-in English recognizer
            // ready"; with an empty name the text stays empty.
            text = QString::fromStdString(state.name + " ready");
            tip = QString(kBuiltinReadyTip);
        }
        break;
    case Kind::unavailable:
        text = kBuiltinMissingText;
        tip = QString::fromStdString(state.message);
        break;
    case Kind::idle: break;
    }
    m_label->setText(text);
    m_label->setVisible(!text.isEmpty());
    // Each case that sets a text also sets a tip, and the dereference of the tip below relies on
    // that. A new state has to keep the pair together.
    if (!text.isEmpty()) {
        QPalette palette = m_label->palette();
        palette.setColor(QPalette::WindowText, state.kind == Kind::retrying || state.kind == Kind::unavailable
                                                   ? ui::EditorColors::errorColor().resolve(m_label)
                                                   : ui::TextColors::secondary(m_label));
        m_label->setPalette(palette);
        // The accessibility help keeps its last text while the badge is empty.
        m_label->setAccessibleDescription(*tip);
    }
    m_label->set_tip(tip);
    m_badge->setTipText(tip);
    m_badge->setButtonTitle(buttonShown ? QString(kTryAgain) : QString());
    m_button->setAccessibleName(buttonShown ? QString(kTryAgain) : QString());
    m_button->setVisible(buttonShown);
    // Only a download shows progress: one byte of four gives a fraction of 0.25. Any other state
    // clears it.
    m_badge->setActivity(state.kind == Kind::downloading ? Activity::fraction(state.fraction) : Activity::none());
    m_label->updateGeometry();
    m_button->updateGeometry();
    // Comes last, once text, button and activity all match the new state.
    m_badge->updateVisibility();
}

}  // namespace tessary::app
