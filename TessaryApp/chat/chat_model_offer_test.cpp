// The chat sidebar's model offer in the real window, offscreen: the built-in model cannot be downloaded, so the
// sidebar offers a GGUF file of the user's own and says what is missing; a chosen file is checked, remembered and
// served by the server program it finds (the model server's stand-in here), through the sidebar's own transport.

#include <cstdlib>
#include <fstream>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "QuorvelModels/gguf_model_file.hpp"
#include "QuorvelModels/llama_server_configuration.hpp"
#include "QuorvelModels/testing/stand_in_script.hpp"
#include "TessaryApp/chat/chat_model_setup_view.hpp"
#include "TessaryApp/chat/chat_panel_view.hpp"
#include "TessaryApp/chat/chat_sidebar.hpp"
#include "TessaryApp/chat/models/test_chat_fixtures.hpp"
#include "TessaryApp/kit/app_settings.hpp"
#include "TessaryApp/kit/models/command_router.hpp"
#include "TessaryApp/shell/tessary_delegate.hpp"
#include "TessaryApp/shell/test_support.hpp"
#include "TessaryApp/window/editor_window.hpp"
#include "TessaryProject/speech/speech_model_store.hpp"
#include "platform/random_uuid.hpp"
#include "test-support/files.hpp"
#include "test-support/qt/screenshots.hpp"

namespace tessary::app {
namespace {

namespace fs = std::filesystem;
using model_store::testing::text_round;
using platform::JsonValue;

// Sets an environment variable for the life of the object, then puts back what was there.
class ScopedVariable {
public:
    ScopedVariable(const char* name, std::optional<std::string> value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old;
        set(value);
    }
    ~ScopedVariable() { set(m_old); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

    void set(const std::optional<std::string>& value) const {
        if (value)
            ::setenv(m_name, value->c_str(), 1);
        else
            ::unsetenv(m_name);
    }

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

constexpr const char* kModelFileKey = "ChatModelFile";

// The window with the sidebar's own model source, its store a folder of the test's, no model file remembered,
// and a PATH without any server program.
class ChatModelOfferTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_storeBefore = speech::SpeechModelStore::current();
        speech::SpeechModelStore::configure(model_store::ModelStore(temp.path() / "store"));
        AppDefaults::current().remove(kModelFileKey);
        fs::create_directories(temp.path() / "empty-bin");
        delegate = launch_editor_window(editor, Launch::window);
        delegate->replyToTermination = [](bool) {};
        delegate->window()->resize(1200, 760);
    }
    void TearDown() override {
        if (delegate) {
            editor->showChat(false, false);
            EXPECT_TRUE(close_editor_window(delegate, editor));
        }
        AppDefaults::current().remove(kModelFileKey);
        speech::SpeechModelStore::configure(m_storeBefore);
    }
    void open() {
        const fs::path folder = temp.path() / ("Tour-" + platform::random_uuid() + ".tessary");
        fs::create_directories(folder);
        std::ofstream(folder / "project.json")
            << chat::testing::short_tour("../project-model/testdata/edit-tour-project.json");
        std::optional<std::optional<project::StoreError>> opened;
        editor->panes().projects->openProject(folder,
                                              [&](std::optional<project::StoreError> error) { opened = error; });
        ASSERT_TRUE(wait_until([&] { return opened.has_value(); }));
        ASSERT_FALSE(opened->has_value()) << (*opened)->message;
    }
    [[nodiscard]] ChatPanelView& panel() const { return *editor->chat().panel(); }
    [[nodiscard]] chat::ChatController& chat() const { return *editor->chat().controller(); }
    [[nodiscard]] QPushButton* button(const QString& title) const {
        for (QPushButton* found : panel().setupSection()->findChildren<QPushButton*>())
            if (found->text() == title) return found;
        return nullptr;
    }
    [[nodiscard]] bool shown(const QString& title) const {
        QPushButton* found = button(title);
        return found && found->isVisible();
    }
    [[nodiscard]] QString modelLabel() const {
        // The setup's labels top to bottom: heading, introduction, model, state line, note.
        const QList<QLabel*> labels = panel().setupSection()->findChildren<QLabel*>();
        for (QLabel* label : labels)
            if (label != panel().stateLine() && label->text().endsWith(".gguf")) return label->text();
        return {};
    }
    // Shows the sidebar again so that it derives the model's state anew, as a user reopening it does.
    void reopen() {
        editor->showChat(false, false);
        editor->showChat(true, false);
    }

    test_support::TemporaryFolder temp{"chat-model-offer"};
    EditorWindow* editor = nullptr;
    std::unique_ptr<TessaryDelegate> delegate;
    std::optional<model_store::ModelStore> m_storeBefore;
};

TEST_F(ChatModelOfferTest, TheSidebarOffersTheUsersOwnModelFileAndChatsThroughIt) {
    const ScopedVariable noModel("TESSARY_CHAT_MODEL", std::nullopt);
    const ScopedVariable noServer("TESSARY_LLAMA_SERVER", std::nullopt);
    const ScopedVariable path("PATH", (temp.path() / "empty-bin").string());
    const fs::path model =
        model_store::testing::write_script(temp.path(), {{"rounds", JsonValue(JsonValue::Array{text_round("Hi.")})}});
    test_support::write_file(temp.path() / "notes.txt", "Some notes, not a model.");
    std::optional<fs::path> answer;
    editor->chat().askForModelFile = [&] { return answer; };
    ASSERT_NO_FATAL_FAILURE(open());

    // Nothing is offered as a download; the two missing parts are said, one sentence each.
    editor->showChat(true, false);
    ASSERT_TRUE(panel().setupSection()->isVisible());
    EXPECT_EQ(panel().stateLine()->text().toStdString(), std::string(model_store::kNoModelFileSentence) + "\n\n" +
                                                             std::string(model_store::kNoLlamaServerSentence));
    EXPECT_FALSE(shown("Download"));
    EXPECT_FALSE(panel().stateLine()->text().contains("download.")) << "no download size is offered";
    EXPECT_TRUE(shown("Choose a Model File\u2026"));
    EXPECT_FALSE(panel().input()->isVisible());
    const QImage offer = test_support::keep_screenshot(panel(), "chat-own-model-offer");
    EXPECT_GT(test_support::drawn_pixels(*delegate->window(), *button("Choose a Model File\u2026")), 0);
    EXPECT_GT(test_support::visible_pixels(offer), 0);

    // Cancelling the dialog changes nothing; a file that is not GGUF is refused with its reason, not remembered.
    QTest::mouseClick(button("Choose a Model File\u2026"), Qt::LeftButton);
    EXPECT_EQ(chat().modelState().state, chat::ModelState::Case::needsSetup);
    answer = temp.path() / "notes.txt";
    QTest::mouseClick(button("Choose a Model File\u2026"), Qt::LeftButton);
    EXPECT_TRUE(panel().stateLine()->text().startsWith(QString::fromUtf8("notes.txt isn\u2019t a GGUF model")))
        << panel().stateLine()->text().toStdString();
    EXPECT_TRUE(
        panel().stateLine()->text().endsWith(QString::fromStdString(std::string(model_store::kNoLlamaServerSentence))));
    EXPECT_EQ(AppDefaults::current().data(kModelFileKey), std::nullopt);
    (void)test_support::keep_screenshot(panel(), "chat-own-model-refused");

    // A GGUF file is taken and remembered; the server program is still missing, and the sidebar says only that.
    answer = model;
    QTest::mouseClick(button("Choose a Model File\u2026"), Qt::LeftButton);
    EXPECT_EQ(AppDefaults::current().data(kModelFileKey), model.string());
    EXPECT_EQ(panel().stateLine()->text().toStdString(), model_store::kNoLlamaServerSentence);
    EXPECT_EQ(modelLabel(), "model.gguf");
    (void)test_support::keep_screenshot(panel(), "chat-own-model-no-server");

    // A server program on PATH: reopened, the chat is ready and the request is answered by a server started on
    // the chosen file.
    const fs::path bin = temp.path() / "bin";
    fs::create_directories(bin);
    fs::create_symlink(QUORVEL_CHAT_STAND_IN, bin / "llama-server");
    path.set(bin.string());
    reopen();
    ASSERT_EQ(chat().modelState().state, chat::ModelState::Case::ready) << chat().modelState().serverMessage;
    EXPECT_FALSE(panel().setupSection()->isVisible());
    panel().input()->setFocus();
    QTest::keyClicks(panel().input(), "say hello");
    QTest::keyClick(panel().input(), Qt::Key_Return);
    ASSERT_TRUE(wait_until([&] { return chat().turn() == chat::TurnState::idle; }));
    ASSERT_FALSE(chat().entries().empty());
    EXPECT_EQ(chat().entries().back().text, "Hi.");
    const auto starts = model_store::testing::events_of(temp.path(), "start");
    ASSERT_EQ(starts.size(), 1u);
    const JsonValue::Array& argv = starts[0].find("argv")->as_array();
    ASSERT_GE(argv.size(), 3u);
    EXPECT_EQ(argv[1].as_string(), "-m");
    EXPECT_EQ(argv[2].as_string(), model.string());

    // View > Choose Chat Model File… while the chat is ready: a file that is not GGUF leaves the chat as it was
    // and says why; another GGUF file becomes the chat's model and is remembered.
    EXPECT_TRUE(delegate->router().validate(CommandTarget::editor, Command{Action::chooseChatModel}).enabled);
    std::vector<std::string> told;
    editor->chat().tellRefusal = [&](const std::string& reason) { told.push_back(reason); };
    answer = temp.path() / "notes.txt";
    delegate->router().perform(CommandTarget::editor, Command{Action::chooseChatModel});
    ASSERT_EQ(told.size(), 1u);
    EXPECT_TRUE(told[0].starts_with("notes.txt isn\u2019t a GGUF model")) << told[0];
    EXPECT_EQ(chat().modelState().state, chat::ModelState::Case::ready);
    EXPECT_EQ(chat().modelState().weights, model);
    const fs::path other = temp.path() / "other.gguf";
    fs::copy_file(model, other);
    answer = other;
    delegate->router().perform(CommandTarget::editor, Command{Action::chooseChatModel});
    EXPECT_EQ(told.size(), 1u);
    EXPECT_EQ(chat().modelState().weights, other);
    EXPECT_EQ(AppDefaults::current().data(kModelFileKey), other.string());

    // The file goes: the next look says so, by its path.
    fs::remove(other);
    reopen();
    EXPECT_TRUE(
        panel().stateLine()->text().startsWith(QString::fromStdString("There is no model file at " + other.string())))
        << panel().stateLine()->text().toStdString();
    EXPECT_TRUE(shown("Choose a Model File\u2026"));
}

// A launch names its model file and server program in its environment: the remembered choice and PATH give way.
TEST_F(ChatModelOfferTest, ALaunchNamesItsModelAndServerInTheEnvironment) {
    const ScopedVariable path("PATH", (temp.path() / "empty-bin").string());
    const fs::path model =
        model_store::testing::write_script(temp.path(), {{"rounds", JsonValue(JsonValue::Array{text_round("Hi.")})}});
    test_support::write_file(temp.path() / "remembered.gguf", "GGUF");
    AppDefaults::current().setData(kModelFileKey, (temp.path() / "remembered.gguf").string());
    const ScopedVariable named("TESSARY_CHAT_MODEL", model.string());
    const ScopedVariable server("TESSARY_LLAMA_SERVER", std::string(QUORVEL_CHAT_STAND_IN));
    ASSERT_NO_FATAL_FAILURE(open());
    editor->showChat(true, false);
    ASSERT_EQ(chat().modelState().state, chat::ModelState::Case::ready)
        << chat().modelState().message << chat().modelState().serverMessage;
    EXPECT_EQ(chat().modelState().weights, model);
    EXPECT_EQ(AppDefaults::current().data(kModelFileKey), (temp.path() / "remembered.gguf").string())
        << "a launch's file is not remembered";
    panel().input()->setFocus();
    QTest::keyClicks(panel().input(), "say hello");
    QTest::keyClick(panel().input(), Qt::Key_Return);
    ASSERT_TRUE(wait_until([&] { return chat().turn() == chat::TurnState::idle; }));
    EXPECT_EQ(chat().entries().back().text, "Hi.");
    EXPECT_EQ(model_store::testing::events_of(temp.path(), "start").size(), 1u);

    // A variable that names no program says so, by its path.
    editor->showChat(false, false);
    const ScopedVariable wrong("TESSARY_LLAMA_SERVER", (temp.path() / "no-server").string());
    editor->showChat(true, false);
    EXPECT_EQ(chat().modelState().state, chat::ModelState::Case::needsSetup);
    EXPECT_EQ(panel().stateLine()->text().toStdString(),
              "TESSARY_LLAMA_SERVER names " + (temp.path() / "no-server").string() +
                  ", which isn\u2019t an executable file: point it at a llama-server program.");
}

}  // namespace
}  // namespace tessary::app
