// The speech model's badge in the window and the editor's speech service: the badge over a scripted installer
// and over real downloads from the loopback HTTPS server, and an import in the real window transcribed by the
// basic engine while the accurate model is awaited, then replaced once it is ready — through the real sandbox,
// the stand-in helper program and the real normaliser.
// A binary of its own: quitting shuts the process's speech helpers down for good.
#include "TessaryApp/shell/speech_model_badge.hpp"

#include <stdlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "QuorvelModels/testing/model_server.hpp"
#include "QuorvelModels/testing/test_support.hpp"
#include "QuorvelUI/calm_text_field.hpp"
#include "QuorvelUI/editor_colors.hpp"
#include "QuorvelUI/hover_button.hpp"
#include "TessaryApp/kit/models/defaults_store.hpp"
#include "TessaryApp/kit/status_badge_view.hpp"
#include "TessaryApp/kit/title_header.hpp"
#include "TessaryApp/shell/tessary_delegate.hpp"
#include "TessaryApp/shell/test_support.hpp"
#include "TessaryApp/transcript/transcript_text_style.hpp"
#include "TessaryApp/transcript/transcript_view.hpp"
#include "TessaryApp/window/editor_window.hpp"
#include "TessaryMedia/testing/test_media.hpp"
#include "TessaryProject/speech/speech_configuration.hpp"
#include "TessaryProject/speech/speech_model_store.hpp"
#include "TessaryProject/speech/warm_speech_helper.hpp"
#include "test-support/files.hpp"
#include "test-support/qt/screenshots.hpp"
#include "test-support/temporary_folder.hpp"

namespace tessary::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using model_store::ModelInstaller;
using speech::SpeechConfiguration;
using Kind = speech::SpeechModelController::State::Kind;

// An installer that reports a quarter, then waits for the test before each result: the first attempt fails,
// the second installs.
class ScriptedInstall {
public:
    speech::SpeechModelController::Services services(const fs::path& installed) {
        speech::SpeechModelController::Services services;
        auto made = model_store::ModelManifest::create(
            "Vandrel/test-model", std::string(40, 'a'),
            {{"weights.bin", 4, std::string(64, 'b'), "https://127.0.0.1/Vandrel/test-model/weights.bin"}});
        services.manifest = std::move(*made);
        services.install = [this, installed](const model_store::ModelStore&, const model_store::ModelManifest&,
                                             std::function<void(const ModelInstaller::Phase&)> onPhase,
                                             std::stop_token stop) -> model_store::Result<fs::path> {
            std::unique_lock lock(m_mutex);
            const int attempt = ++m_attempts;
            if (attempt == 1) onPhase(ModelInstaller::Phase::downloading(1, 4));
            if (!m_changed.wait(lock, stop, [&] { return m_released >= attempt; }))
                return std::unexpected(model_store::Error::cancelled());
            if (attempt == 1) return std::unexpected(model_store::ModelStoreError::http(503));
            return installed;
        };
        // A retry pause that only "Try Again" or stopping ends.
        services.pauseFor = [](std::chrono::milliseconds) { return std::chrono::milliseconds(1h); };
        services.prewarmDelay = 0ms;
        services.prewarm = [](std::stop_token) -> std::optional<speech::PrewarmOutcome> {
            return speech::PrewarmOutcome{speech::PrewarmOutcome::Kind::ready, 12.0, {}};
        };
        services.build = "7";
        services.system = "6.1";
        return services;
    }

    // Lets the attempt with this number end.
    void release(int attempt) {
        {
            const std::scoped_lock lock(m_mutex);
            m_released = attempt;
        }
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;  // guards m_attempts and m_released
    std::condition_variable_any m_changed;
    int m_attempts = 0;
    int m_released = 0;
};

TEST(SpeechModelBadge, ShowsTheDownloadTheRetryNoticeAndHidesWhenReady) {
    const test_support::TemporaryFolder store("tessary-badge-store");
    QWidget host;
    host.resize(400, 100);
    host.show();
    ScriptedInstall install;
    MemoryDefaultsStore defaults;
    SpeechModelBadge controller(install.services(store.path() / "model"), &defaults);
    StatusBadgeView* badge = controller.badge();
    badge->setParent(&host);
    QSignalSpy announced(&controller, &SpeechModelBadge::modelBecameReady);
    int readyCalls = 0;
    controller.onReady = [&] { ++readyCalls; };

    struct Shown {
        QString text;
        std::optional<QString> tip;
        bool button;
        Activity activity;
    };
    const auto expect_shown = [&](const char* when, const Shown& want) {
        SCOPED_TRACE(when);
        ASSERT_TRUE(wait_until([&] { return controller.label()->text() == want.text; }));
        EXPECT_EQ(badge->isVisibleTo(&host), !want.text.isEmpty());
        EXPECT_EQ(badge->tipText(), want.tip);
        EXPECT_EQ(controller.button()->isVisibleTo(&host), want.button);
        EXPECT_EQ(controller.button()->accessibleName(), want.button ? "Try Again" : "");
        EXPECT_EQ(badge->activity(), want.activity);
    };
    const QString downloadingTip =
        "Tessary downloads its accurate speech model once. Until it’s ready, captions use the basic model and "
        "update automatically afterwards.";

    expect_shown("before the start", {"", std::nullopt, false, Activity::none()});
    controller.start({{{"TESSARY_MODEL_STORE", store.path().string()}}, true, false, {}});
    expect_shown("downloading", {"Getting the speech model…", downloadingTip, false, Activity::fraction(0.25)});
    EXPECT_EQ(controller.label()->palette().color(QPalette::WindowText), ui::TextColors::secondary(controller.label()));

    install.release(1);
    expect_shown("retrying",
                 {"Couldn’t download the speech model. Retrying…",
                  "Tessary keeps trying in the background. Captions use the basic model until the download finishes.",
                  true, Activity::none()});
    EXPECT_EQ(controller.label()->palette().color(QPalette::WindowText),
              ui::EditorColors::errorColor().resolve(controller.label()));

    // "Try Again" shows the download at once and ends the hour-long pause.
    QTest::mouseClick(controller.button(), Qt::LeftButton);
    expect_shown("after Try Again", {"Getting the speech model…", downloadingTip, false, Activity::fraction(0)});

    install.release(2);
    expect_shown("ready", {"", std::nullopt, false, Activity::none()});
    EXPECT_EQ(controller.state().kind, Kind::ready);
    ASSERT_TRUE(wait_until([&] { return readyCalls == 1; }));
    EXPECT_EQ(announced.count(), 1);
    // The prewarm's fingerprint lands in the defaults, written on the main thread.
    ASSERT_TRUE(wait_until([&] { return defaults.data(kSpeechPrewarmKey).has_value(); }));
    EXPECT_EQ(defaults.data(kSpeechPrewarmKey), speech::prewarm_fingerprint("7", "6.1", store.path() / "model"));
    controller.stop();
    speech::SpeechModelStore::configure(std::nullopt);
}

TEST(SpeechModelBadge, DownloadsTheModelOverHttpsAfterTryAgain) {
    // A real download from the loopback HTTPS server, whose second file is refused once.
    const test_support::TemporaryFolder store("tessary-badge-https");
    auto& server = model_store::testing::shared_model_server();
    const std::string one(3000, '1');
    const std::string two(5000, '2');
    server.put("badge/one.bin", one);
    server.put("badge/two.bin", two);
    const std::string base = server.url("badge");
    model_store::ModelFile refused = model_store::testing::pinned_file("two.bin", two, base);
    static int runs = 0;  // the server counts refusals per address for the whole process
    refused.url += "?status=503&times=1&run=" + std::to_string(++runs);
    const auto manifest =
        model_store::testing::make_manifest({model_store::testing::pinned_file("one.bin", one, base), refused});

    speech::SpeechModelController::Services services;
    services.manifest = manifest;
    services.installerConfiguration = model_store::DownloadConfiguration{};
    services.installerConfiguration->certificateAuthorities = server.certificate();
    services.installerConfiguration->idleTimeout = 10s;
    services.pauseFor = [](std::chrono::milliseconds) { return std::chrono::milliseconds(1h); };
    services.prewarmDelay = 0ms;
    services.prewarm = [](std::stop_token) -> std::optional<speech::PrewarmOutcome> { return std::nullopt; };
    MemoryDefaultsStore defaults;
    SpeechModelBadge controller(std::move(services), &defaults);
    QWidget host;
    host.show();
    controller.badge()->setParent(&host);
    QSignalSpy announced(&controller, &SpeechModelBadge::modelBecameReady);

    controller.start({{{"TESSARY_MODEL_STORE", store.path().string()}}, true, false, {}});
    ASSERT_TRUE(wait_until([&] { return controller.button()->isVisibleTo(&host); }));
    EXPECT_EQ(controller.label()->text(), "Couldn’t download the speech model. Retrying…");
    QTest::mouseClick(controller.button(), Qt::LeftButton);
    ASSERT_TRUE(wait_until([&] { return announced.count() == 1; }));
    EXPECT_FALSE(controller.badge()->isVisibleTo(&host));
    const auto entry = model_store::ModelStore(store.path()).installedEntry(manifest);
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(test_support::read_file(*entry / "two.bin"), two);
    controller.stop();
    speech::SpeechModelStore::configure(std::nullopt);
}

// Makes a three-second video with a tone, with ffmpeg: longer than the stand-in helper's two seconds of words.
void make_clip(const fs::path& path) { ASSERT_TRUE(make_test_clip(path, {.seconds = 3, .tone = true})); }

// The editor in its window with the speech programs given by the environment, as a development launch names
// them: the stand-in helper for both engines (reporting each engine's identities) and the real normaliser.
class SpeechInWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto reason = speech::sandbox_unavailable_reason())
            GTEST_SKIP() << "no sandbox on this machine: " << *reason;
        const std::string fallbackScript = "engine " + std::string(SpeechConfiguration::fallbackEngineIdentity) +
                                           "\nmodel " + std::string(SpeechConfiguration::fallbackModelIdentity) + "\n";
        setVariable("TESSARY_SPEECH_NORMALIZER", TESSARY_NORMALIZER_PROGRAM);
        setVariable("TESSARY_SPEECH_HELPER", TESSARY_SPEECH_TEST_HELPER);
        setVariable("TESSARY_SPEECH_FALLBACK_HELPER", TESSARY_SPEECH_TEST_HELPER);
        setVariable("TESSARY_SPEECH_FALLBACK_MODEL", temp.write("basic.model", fallbackScript).string());
        // An empty store: the accurate model is awaited, and this build pins no download of it.
        setVariable("TESSARY_MODEL_STORE", (temp.path() / "store").string());

        delegate = launch_editor_window(editor, Launch::finished);
        delegate->replyToTermination = [](bool) {};
    }

    void TearDown() override {
        if (delegate) {
            EXPECT_TRUE(close_editor_window(delegate, editor));
        }
        for (const std::string& name : m_variables) ::unsetenv(name.c_str());
        speech::SpeechModelStore::configure(std::nullopt);
    }

    // Creates a project and imports a recording into it (by default a three-second one with a tone); the imported
    // asset's id.
    void importClip(std::string& asset, std::optional<fs::path> recording = std::nullopt) {
        const fs::path folder = temp.path() / "Speech.tessary";
        ASSERT_EQ(create_project(*editor, folder), "");
        const fs::path clip = recording.value_or(temp.path() / "talk.mp4");
        if (!recording) make_clip(clip);
        // The import commits on the store's thread; the window keeps running meanwhile.
        auto imported = std::async(std::launch::async, [services = editor->session().services(), clip] {
            return services->importer().importFilesWithResult({clip}, project::ImportDestination::main(), "op-speech",
                                                              {});
        });
        ASSERT_TRUE(wait_until([&] { return imported.wait_for(0s) == std::future_status::ready; }));
        const auto result = imported.get();
        ASSERT_TRUE(result) << result.error().log_line();
        asset = result->importedAssetIDs.at(0);
    }

    void setVariable(const std::string& name, const std::string& value) {
        ::setenv(name.c_str(), value.c_str(), 1);
        m_variables.push_back(name);
    }

    // The open project's current transcript of the asset (its latest generation), once one exists.
    [[nodiscard]] std::optional<model::Transcript> transcript(const std::string& asset) const {
        if (!editor->snapshot()) return std::nullopt;
        std::optional<model::Transcript> latest;
        for (const model::Transcript& transcript : editor->snapshot()->project.transcripts)
            if (transcript.assetId == asset && (!latest || transcript.generation > latest->generation))
                latest = transcript;
        return latest;
    }

    test_support::TemporaryFolder temp{"tessary-speech-window"};
    std::unique_ptr<TessaryDelegate> delegate;
    EditorWindow* editor = nullptr;

private:
    std::vector<std::string> m_variables;
};

TEST_F(SpeechInWindowTest, TheBasicEngineCaptionsAnImportUntilTheAccurateModelIsReady) {
    // Without a pinned download there is nothing to say about the model: the badge is in the window, hidden.
    StatusBadgeView* badge = delegate->speechModel().badge();
    ASSERT_NE(badge, nullptr);
    EXPECT_EQ(badge->window(), delegate->window());
    EXPECT_FALSE(badge->isVisible());
    EXPECT_EQ(delegate->speechModel().state().kind, Kind::idle);

    std::string asset;
    ASSERT_NO_FATAL_FAILURE(importClip(asset));

    ASSERT_TRUE(wait_until([&] { return transcript(asset).has_value(); }))
        << editor->header()->statusLabel()->text().toStdString();
    const model::Transcript basic = *transcript(asset);
    EXPECT_EQ(basic.engine, SpeechConfiguration::fallbackEngineIdentity);
    EXPECT_EQ(basic.model, SpeechConfiguration::fallbackModelIdentity);
    ASSERT_FALSE(basic.atoms.empty());
    EXPECT_EQ(basic.atoms.front().text, "hello");
    ASSERT_TRUE(wait_until([&] { return editor->views().transcript->statuses[asset] == "Captions ready"; }));

    // The accurate model arrives (here: named by the environment), and the launch's ready callback replaces the
    // unedited basic transcript with the accurate engine's.
    setVariable("TESSARY_SPEECH_MODEL", temp.write("accurate.model", "").string());
    ASSERT_TRUE(delegate->speechModel().onReady);
    delegate->speechModel().onReady();
    ASSERT_TRUE(wait_until([&] {
        const auto now = transcript(asset);
        return now && now->engine == SpeechConfiguration::engineIdentity;
    })) << editor->header()->statusLabel()->text().toStdString();
    EXPECT_EQ(transcript(asset)->model, SpeechConfiguration::modelIdentity);
    EXPECT_EQ(transcript(asset)->generation, basic.generation + 1);
}

TEST_F(SpeechInWindowTest, WithoutASpeechHelperTheNoticeSaysCaptionsAreUnavailable) {
    // An installation without its helper programs: no engine can run, and the window says so.
    ::unsetenv("TESSARY_SPEECH_HELPER");
    ::unsetenv("TESSARY_SPEECH_FALLBACK_HELPER");
    std::string asset;
    ASSERT_NO_FATAL_FAILURE(importClip(asset));
    ASSERT_TRUE(wait_until([&] { return editor->panes().statusLine->failedAssets().contains(asset); }));
    EXPECT_EQ(editor->header()->statusLabel()->text(), "Captions aren’t available. Reinstall Tessary, then retry.");
    EXPECT_EQ(editor->header()->actionButton()->text(), "Retry");
    EXPECT_FALSE(transcript(asset).has_value());
    EXPECT_FALSE(delegate->speechModel().badge()->isVisible());
}

TEST_F(SpeechInWindowTest, WithoutASpeechModelTheNoticeSaysSoAndCaptionsComeOnceOneIsReady) {
    // The programs are installed but no model is, not even the basic one: reinstalling would not help, and the
    // notice says what is true. Retry stays on offer.
    ::unsetenv("TESSARY_SPEECH_FALLBACK_MODEL");
    std::string asset;
    ASSERT_NO_FATAL_FAILURE(importClip(asset));
    ASSERT_TRUE(wait_until([&] { return editor->panes().statusLine->failedAssets().contains(asset); }));
    EXPECT_EQ(editor->header()->statusLabel()->text(),
              "No speech model is installed yet. Captions will appear once it’s ready.");
    EXPECT_EQ(editor->header()->actionButton()->text(), "Retry");
    EXPECT_GT(test_support::drawn_pixels(*delegate->window(), *editor->header()->actionButton()), 20);
    EXPECT_EQ(editor->views().transcript->statuses[asset],
              "No speech model is installed yet. Captions will appear once it’s ready.");
    EXPECT_FALSE(transcript(asset).has_value());

    // A model arrives and the launch's ready callback fires: the clip is transcribed with no press of Retry.
    setVariable("TESSARY_SPEECH_MODEL", temp.write("accurate.model", "").string());
    ASSERT_TRUE(delegate->speechModel().onReady);
    delegate->speechModel().onReady();
    ASSERT_TRUE(wait_until([&] { return transcript(asset).has_value(); }))
        << editor->header()->statusLabel()->text().toStdString();
    EXPECT_EQ(transcript(asset)->engine, SpeechConfiguration::engineIdentity);
    EXPECT_FALSE(editor->panes().statusLine->failedAssets().contains(asset));
}

// One read sentence of pocketsphinx-testdata (LibriVox) as AAC under an H.264 picture.
fs::path read_sentence(const fs::path& folder) {
    const fs::path clip = folder / "sentence.mp4";
    EXPECT_TRUE(media::testing::run_tool(
        {"ffmpeg",    "-v",
         "error",     "-y",
         "-f",        "lavfi",
         "-i",        "color=c=0x336699:s=160x120:r=10",
         "-i",        "/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0870.wav",
         "-map",      "0:v",
         "-map",      "1:a",
         "-c:v",      "libx264",
         "-preset",   "ultrafast",
         "-pix_fmt",  "yuv420p",
         "-c:a",      "aac",
         "-shortest", clip.string()}));
    return clip;
}

// Every status message of the transcript pane lies within the pane's width, on as many lines as it needs.
void expect_messages_fit(const TranscriptView& view) {
    for (const auto& [text, rect] : view.layout().messages()) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_LE(rect.right(), view.width());
        const QRectF needs = QFontMetricsF(transcript_sized_font(14))
                                 .boundingRect(QRectF(0, 0, rect.width(), 10000), Qt::TextWordWrap, text);
        EXPECT_LE(needs.height(), rect.height());
        EXPECT_LE(needs.width(), rect.width());
    }
}

TEST_F(SpeechInWindowTest, TheBuiltinRecognizerCaptionsReadSpeechAndSaysHowFarItHasCome) {
    // No pack is installed: the built-in recogniser over Debian's model is the default engine, and the badge
    // says it is ready, by name.
    setVariable("TESSARY_SPEECH_BUILTIN_HELPER", TESSARY_BUILTIN_SPEECH_HELPER);
    delegate->speechModel().start(SpeechModelBadge::currentLaunch());
    ASSERT_TRUE(wait_until([&] { return delegate->speechModel().state().kind == Kind::ready; }));
    EXPECT_EQ(delegate->speechModel().label()->text(), "Built-in English recognizer ready");
    std::vector<std::string> shown;
    collect_statuses(*editor, shown);

    std::string asset;
    ASSERT_NO_FATAL_FAILURE(importClip(asset, read_sentence(temp.path())));
    ASSERT_TRUE(wait_until([&] { return transcript(asset).has_value(); }))
        << editor->header()->statusLabel()->text().toStdString();
    const model::Transcript heard = *transcript(asset);
    EXPECT_EQ(heard.engine, SpeechConfiguration::builtinEngineIdentity);
    EXPECT_EQ(heard.model, SpeechConfiguration::builtinModelIdentity);
    EXPECT_GE(std::count_if(heard.atoms.begin(), heard.atoms.end(),
                            [](const model::Atom& atom) { return atom.kind == "word"; }),
              15);
    ASSERT_TRUE(wait_until([&] { return editor->views().transcript->statuses[asset] == "Captions ready"; }));
    const bool told = std::any_of(shown.begin(), shown.end(), [](const std::string& text) {
        return text.starts_with("Transcribing with the built-in English recognizer, ") && text.ends_with("%");
    });
    EXPECT_TRUE(told) << ::testing::PrintToString(shown);
}

TEST_F(SpeechInWindowTest, AMissingBuiltinModelSaysWhatToInstallOnLinesThatFit) {
    setVariable("TESSARY_SPEECH_BUILTIN_HELPER", TESSARY_BUILTIN_SPEECH_HELPER);
    setVariable("TESSARY_SPEECH_BUILTIN_MODEL", (temp.path() / "no-model").string());
    ::unsetenv("TESSARY_SPEECH_FALLBACK_HELPER");
    delegate->window()->resize(900, 700);
    std::string asset;
    ASSERT_NO_FATAL_FAILURE(importClip(asset, read_sentence(temp.path())));
    ASSERT_TRUE(wait_until([&] { return editor->panes().statusLine->failedAssets().contains(asset); }));
    const std::string sentence = editor->header()->statusLabel()->text().toStdString();
    EXPECT_NE(sentence.find("Install it with “sudo apt-get install pocketsphinx-en-us”"), std::string::npos)
        << sentence;
    EXPECT_EQ(editor->header()->actionButton()->text(), "Retry");
    ASSERT_TRUE(wait_until([&] { return editor->views().transcript->statuses[asset] == sentence; }));
    expect_messages_fit(*editor->views().transcript);
    (void)test_support::keep_screenshot(*delegate->window(), "builtin-model-missing");
}

}  // namespace
}  // namespace tessary::app
