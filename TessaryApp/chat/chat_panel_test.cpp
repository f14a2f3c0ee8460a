// The chat sidebar in the real window, offscreen: shown by its menu item and shortcut, a request typed and sent
// with Return planned by the model server's stand-in, the edit landing in project.json as one "Chat Edit" step,
// and the rows' buttons driving the controller.

#include <fstream>

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QToolButton>

#include <gtest/gtest.h>

#include "QuorvelModels/testing/model_server.hpp"
#include "QuorvelModels/testing/stand_in_script.hpp"
#include "QuorvelModels/testing/test_support.hpp"
#include "QuorvelUI/core/shortcut_text.hpp"
#include "QuorvelUI/editor_colors.hpp"
#include "QuorvelUI/hover_button.hpp"
#include "QuorvelUI/spinner.hpp"
#include "TessaryApp/chat/chat_markdown_document.hpp"
#include "TessaryApp/chat/chat_panel_view.hpp"
#include "TessaryApp/chat/chat_sidebar.hpp"
#include "TessaryApp/chat/models/test_chat_fixtures.hpp"
#include "TessaryApp/kit/app_settings.hpp"
#include "TessaryApp/kit/models/main_menu.hpp"
#include "TessaryApp/kit/qt_text.hpp"
#include "TessaryApp/kit/settings_store.hpp"
#include "TessaryApp/shell/editor_toolbar.hpp"
#include "TessaryApp/shell/main_menu_builder.hpp"
#include "TessaryApp/shell/tessary_delegate.hpp"
#include "TessaryApp/shell/test_support.hpp"
#include "TessaryApp/window/editor_window.hpp"
#include "TessaryProject/speech/speech_model_store.hpp"
#include "platform/random_uuid.hpp"
#include "project-model/model_json.hpp"
#include "test-support/files.hpp"
#include "test-support/qt/screenshots.hpp"

namespace tessary::app {
namespace {

namespace fs = std::filesystem;
using model_store::LlamaServerConfiguration;
using model_store::LlamaServerSupervisor;
using model_store::testing::finished_round;
using model_store::testing::sse_chunk;
using model_store::testing::text_round;
using platform::JsonValue;
using tessary::app::chat::testing::call_round;
using tessary::app::chat::testing::short_tour;

class ChatWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        delegate = launch_editor_window(editor, Launch::window, [](TessaryDelegate& launched) {
            build_main_menu(*launched.window()->menuBar(), main_menu(), launched.router(),
                            [](MenuItemSpec::Role) -> QMenu* { return nullptr; });
        });
        delegate->replyToTermination = [](bool) {};
        delegate->window()->resize(1200, 760);
    }
    void TearDown() override {
        if (delegate) {                      // none once the test quit
            editor->showChat(false, false);  // the next launch of this program starts without it
            EXPECT_TRUE(close_editor_window(delegate, editor));
        }
        if (supervisor) supervisor->shutdown();
    }

    // The chat model is the stand-in, scripted round by round, and ready.
    void script(JsonValue::Array rounds) {
        const fs::path model =
            model_store::testing::write_script(temp.path(), {{"rounds", JsonValue(std::move(rounds))}});
        LlamaServerConfiguration configuration(QUORVEL_CHAT_STAND_IN, temp.path() / "store" / ".servers");
        configuration.pollInterval = std::chrono::milliseconds(20);
        supervisor = std::make_shared<LlamaServerSupervisor>(configuration);
        editor->chat().makeTransport =
            [this](
                const fs::path& weights) -> tessary::chat::ChatResult<std::unique_ptr<tessary::chat::ChatTransport>> {
            return std::make_unique<tessary::chat::LlamaServerTransport>(supervisor, weights);
        };
        editor->chat().modelState = [model] {
            chat::ModelState ready;
            ready.state = chat::ModelState::Case::ready;
            ready.weights = model;
            return ready;
        };
    }
    void open() {
        folder = temp.path() / ("Tour-" + platform::random_uuid() + ".tessary");
        fs::create_directories(folder);
        std::ofstream(folder / "project.json") << short_tour("../project-model/testdata/edit-tour-project.json");
        std::optional<std::optional<project::StoreError>> opened;
        editor->panes().projects->openProject(folder,
                                              [&](std::optional<project::StoreError> error) { opened = error; });
        ASSERT_TRUE(wait_until([&] { return opened.has_value(); }));
        ASSERT_FALSE(opened->has_value()) << (*opened)->message;
    }
    [[nodiscard]] CommandState menuState(Action action) const {
        return delegate->router().validate(CommandTarget::editor, Command{action});
    }
    void perform(Action action) { delegate->router().perform(CommandTarget::editor, Command{action}); }
    [[nodiscard]] ChatPanelView& panel() const { return *editor->chat().panel(); }
    [[nodiscard]] chat::ChatController& chat() const { return *editor->chat().controller(); }
    void type(const QString& text) {
        panel().input()->setFocus();
        QTest::keyClicks(panel().input(), text);
    }
    // The row's button of this title, none when it shows none.
    [[nodiscard]] static ui::HoverButton* button(ChatRowView* row, const QString& title) {
        for (ui::HoverButton* found : row->findChildren<ui::HoverButton*>())
            if (found->text() == title) return found;
        return nullptr;
    }
    [[nodiscard]] QSplitter& split() const { return *static_cast<QSplitter*>(editor->chat().widget()); }
    // The sidebar's item in the split (the panel fills it, except while it slides).
    [[nodiscard]] QWidget& sidebar() const { return *split().widget(1); }
    [[nodiscard]] static std::optional<std::string> stored(const char* key) { return AppDefaults::current().data(key); }
    // The divider, once the split has laid the shown sidebar out.
    [[nodiscard]] QSplitterHandle* divider() const {
        QSplitterHandle* handle = split().handle(1);
        EXPECT_TRUE(wait_until([&] { return handle->isVisible(); }));
        return handle;
    }
    // Drags the divider by these steps, each `delay` ms of event time after the last, from a press to a release.
    // The handle moves with the drag, so the points are kept in the split's coordinates.
    void dragDivider(std::initializer_list<int> steps, int delay) const {
        QSplitterHandle* handle = divider();
        QPoint at = handle->geometry().center();
        QTest::mousePress(handle, Qt::LeftButton, {}, handle->mapFrom(&split(), at));
        for (const int step : steps) {
            at.rx() += step;
            QTest::mouseMove(handle, handle->mapFrom(&split(), at), delay);
        }
        QTest::mouseRelease(handle, Qt::LeftButton, {}, handle->mapFrom(&split(), at));
    }
    // The space between a row's text and the bottom of the row before it.
    [[nodiscard]] static int gapBefore(const std::vector<ChatRowView*>& rows, std::size_t i) {
        const QWidget* body = rows[i]->findChild<QTextEdit*>();
        return body->mapTo(rows[i]->parentWidget(), QPoint(0, 0)).y() - rows[i - 1]->geometry().bottom() - 1;
    }
    bool rests() const {
        return chat().turn() == chat::TurnState::idle || chat().turn() == chat::TurnState::confirming;
    }
    // The chat's own model server (the stand-in as `llama-server` on PATH, the built-in model's store here) has
    // answered a request sent with Return: its process id, 0 after a failure.
    pid_t answeredByTheModelServer(bool ignoreTerm = false) {
        const fs::path bin = temp.path() / "bin";
        fs::create_directories(bin);
        fs::create_symlink(QUORVEL_CHAT_STAND_IN, bin / "llama-server");
        const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
        ::setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
        const fs::path model = model_store::testing::write_script(
            temp.path(),
            {{"rounds", JsonValue(JsonValue::Array{text_round("Hi.")})}, {"ignoreTerm", JsonValue(ignoreTerm)}});
        const model_store::LanguageModel& builtIn = model_store::LanguageModels::all().back();
        editor->chat().modelSource = [this, &builtIn] {
            return chat::ChatModelSource{.store = model_store::ModelStore(temp.path() / "store"),
                                         .model = builtIn,
                                         .installerConfiguration = std::nullopt,
                                         .appIdentifier = "com.tessary.app",
                                         .usedManifests = {},
                                         .verifiedEntryPaths = nullptr};
        };
        editor->chat().modelState = [model] {
            chat::ModelState ready;
            ready.state = chat::ModelState::Case::ready;
            ready.weights = model;
            return ready;
        };
        open();
        editor->showChat(true, false);
        type("say hello");
        QTest::keyClick(panel().input(), Qt::Key_Return);
        const bool rested = wait_until([&] { return rests(); });
        ::setenv("PATH", path.c_str(), 1);
        EXPECT_TRUE(rested);
        const auto starts = model_store::testing::events_of(temp.path(), "start");
        EXPECT_EQ(starts.size(), 1u);
        if (!rested || starts.size() != 1) return 0;
        const auto pid = static_cast<pid_t>(starts[0].find("pid")->as_int64());
        EXPECT_FALSE(model_store::testing::process_gone(pid));
        return pid;
    }

    test_support::TemporaryFolder temp{"chat-window"};
    fs::path folder;
    EditorWindow* editor = nullptr;
    std::unique_ptr<TessaryDelegate> delegate;
    std::shared_ptr<LlamaServerSupervisor> supervisor;
};

TEST(ChatSidebarWidth, StoredWidthWithinItsRangeAndTheRoomTheEditorLeaves) {
    struct Case {
        const char* name;
        double stored;
        double split;
        int want;
    };
    const Case cases[] = {{"nothing stored", 0, 1600, 320},
                          {"stored too wide", 900, 1600, 480},
                          {"stored too narrow", 100, 1600, 260},
                          {"little room: the minimum", 0, 900, 260},
                          {"room below the stored width", 400, 1000, 320},
                          {"no room at all", 300, 600, 300}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ChatSidebar::preferredWidth(c.stored, c.split), c.want);
    }
}

// A launch under a defaults suite has no model store of its own. The sidebar restored as it launches must not take
// the store an earlier look of the process found (the user's), where it would check for and download its model.
TEST(ChatSidebarLaunch, ARestoredSidebarUsesTheLaunchsOwnModelStore) {
    test_support::TemporaryFolder temp{"chat-restore"};
    speech::SpeechModelStore::configure(model_store::ModelStore(temp.path() / "users-store"));
    const QString standard = QDir::tempPath() + "/tessary-app-test-" +
                             QString::number(QCoreApplication::applicationPid()) + "/standard.json";
    AppDefaults::install(
        SettingsStore::open(standard, SettingsStore::Access::writable),
        SettingsStore::open(qt((temp.path() / "suite.json").string()), SettingsStore::Access::writable));
    ASSERT_TRUE(AppDefaults::isSuiteActive());
    AppDefaults::current().setBool("ChatSidebarShown", true);
    {
        EditorWindow* editor = nullptr;
        std::unique_ptr<TessaryDelegate> delegate = launch_editor_window(editor, Launch::finished);
        delegate->replyToTermination = [](bool) {};
        ASSERT_TRUE(editor->chat().isShown());
        ASSERT_NE(editor->chat().controller(), nullptr);
        const chat::ChatModelSource* source = editor->chat().controller()->modelInstall().modelSource();
        ASSERT_NE(source, nullptr);
        EXPECT_FALSE(source->store.has_value()) << source->store->root();
        editor->showChat(false, false);
        EXPECT_TRUE(close_editor_window(delegate, editor));
    }
    AppDefaults::install(SettingsStore::open(standard, SettingsStore::Access::writable), nullptr);
    speech::SpeechModelStore::configure(std::nullopt);
}

TEST_F(ChatWindowTest, ARequestTypedInTheSidebarLandsAsOneChatEditTheRowTakesBack) {
    script({call_round("cut", R"({"target":"s2"})"), text_round("I cut **s2**, the goodbye."),
            call_round("cut", R"({"target":"s1"})"), text_round("- cut the first sentence\n- keep the rest")});
    ASSERT_NO_FATAL_FAILURE(open());
    const std::string before = test_support::read_file(folder / "project.json");

    // Show Chat: the sidebar at its width beside the editor, the field focused, the empty state on show.
    EXPECT_EQ(menuState(Action::toggleChat).title, "Show Chat");
    EXPECT_TRUE(menuState(Action::toggleChat).enabled);
    perform(Action::toggleChat);
    ASSERT_TRUE(editor->chat().isShown());
    EXPECT_EQ(menuState(Action::toggleChat).title, "Hide Chat");
    EXPECT_EQ(panel().width(), 320);
    EXPECT_TRUE(panel().emptyState()->isVisible());
    EXPECT_TRUE(panel().input()->hasFocus());
    EXPECT_EQ(panel().input()->placeholderText(), "Ask for an edit");
    EXPECT_FALSE(menuState(Action::clearChat).enabled) << "nothing to clear";
    (void)test_support::keep_screenshot(panel(), "chat-empty-state");
    // The compose box rings itself in the focus colour while the field holds the keyboard, a hairline otherwise.
    const auto edge = [&] { return panel().composeBox()->grab().toImage().pixelColor(1, 20); };
    const QColor focus = panel().composeBox()->palette().color(QPalette::Highlight);
    EXPECT_EQ(edge(), focus);
    (void)test_support::keep_screenshot(panel(), "chat-compose-focused");
    panel().input()->clearFocus();
    QCoreApplication::processEvents();
    EXPECT_NE(edge(), focus);
    panel().input()->setFocus();
    QCoreApplication::processEvents();
    EXPECT_EQ(edge(), focus);

    // Typed and sent with Return: the reply streams, the edit lands as one step the Edit menu names.
    type("cut the last sentence");
    EXPECT_TRUE(panel().sendButton()->isEnabled());
    QTest::keyClick(panel().input(), Qt::Key_Return);
    EXPECT_TRUE(panel().input()->toPlainText().isEmpty());
    ASSERT_TRUE(wait_until([&] { return rests(); }));
    ASSERT_FALSE(chat().entries().empty());
    const chat::Entry applied = chat().entries().back();
    ASSERT_EQ(applied.kind, chat::EntryKind::applied) << applied.text;
    // The window shows the edit once its views are prepared, which may be a moment after the receipt came.
    ASSERT_TRUE(wait_until([&] { return editor->snapshot()->project.revision == applied.key.revision; }));
    EXPECT_EQ(editor->snapshot()->undoAction, "Chat Edit");
    EXPECT_NE(test_support::read_file(folder / "project.json"), before);
    EXPECT_FALSE(panel().emptyState()->isVisible());
    std::vector<ChatRowView*> rows = panel().rowViews();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0]->text(), "cut the last sentence");
    EXPECT_EQ(rows[1]->text(), "I cut \u201cGood bye.\u201d, the goodbye.") << "markdown rendered";
    EXPECT_EQ(rows[0]->accessibleName(), "You");
    EXPECT_EQ(rows[1]->accessibleName(), "Chat");
    EXPECT_EQ(rows[2]->accessibleName(), "Chat");
    // Assistive clients meet the panel, the conversation and each row as named groups.
    for (const auto& [widget, name] : {std::pair<QWidget*, QString>(rows[0], "You"),
                                       {rows[1], "Chat"},
                                       {&panel(), "Chat"},
                                       {rows[0]->parentWidget(), "Conversation"}}) {
        QAccessibleInterface* group = QAccessible::queryAccessibleInterface(widget);
        ASSERT_NE(group, nullptr);
        EXPECT_EQ(group->role(), QAccessible::Grouping) << name.toStdString();
        EXPECT_EQ(group->text(QAccessible::Name), name);
    }
    ui::HoverButton* undo = button(rows[2], "Undo");
    ASSERT_NE(undo, nullptr);
    EXPECT_TRUE(undo->isEnabled());
    EXPECT_EQ(undo->tip(), "Undo this chat edit");
    EXPECT_TRUE(menuState(Action::clearChat).enabled);
    QCoreApplication::processEvents();
    EXPECT_EQ(gapBefore(rows, 1), 12) << "a reply after the request";
    EXPECT_EQ(gapBefore(rows, 2), 6) << "the receipt close under its reply";
    // The request sits in a bubble on the right, its text 12 pt inside, hugging the text within 85 % of the row.
    const QWidget* request = rows[0]->findChild<QTextEdit*>();
    const int widest = static_cast<int>((rows[0]->width() - 24) * 0.85) - 24;
    EXPECT_EQ(request->geometry().right(), rows[0]->width() - 24 - 1);
    EXPECT_LT(request->width(), widest) << "hugs its text";
    EXPECT_GT(request->width(), widest / 2);
    const auto pointSize = [](ChatRowView* row) {
        const QTextDocument* text = row->findChild<QTextEdit*>()->document();
        return text->firstBlock().begin().fragment().charFormat().font().pointSizeF();
    };
    EXPECT_EQ(pointSize(rows[0]), 13);
    // High contrast outlines the request's bubble with a 1 pt hairline.
    const auto bubbleEdge = [&] {
        const QRect text = request->geometry();
        return rows[0]->grab().toImage().pixel(text.left() - 12, text.center().y());
    };
    const QRgb hairline = rows[0]->palette().color(QPalette::Mid).rgb();
    EXPECT_NE(bubbleEdge(), hairline);
    panel().increaseContrast = true;
    panel().refresh(true);
    EXPECT_EQ(bubbleEdge(), hairline);
    (void)test_support::keep_screenshot(panel(), "chat-bubble-contrast");
    panel().increaseContrast = false;
    panel().refresh(true);
    EXPECT_NE(bubbleEdge(), hairline);
    EXPECT_EQ(pointSize(rows[2]), 11) << "a receipt reads small";
    (void)test_support::keep_screenshot(panel(), "chat-receipt");
    // The receipt wraps at this width, so its Undo sits 8 pt below the text; a receipt of one short line keeps
    // its Undo on that line, 8 pt after the text.
    const QWidget* receipt = rows[2]->findChild<QTextEdit*>();
    const auto at = [&] { return QRect(undo->mapTo(rows[2], QPoint(0, 0)), undo->size()); };
    EXPECT_EQ(at().top(), receipt->geometry().bottom() + 1 + 8);
    EXPECT_EQ(at().left(), receipt->geometry().left());
    const std::string wrapped = rows[2]->text().toStdString();
    const std::vector<ChatRowView::Action> undoAction = rows[2]->actions();
    rows[2]->update(ChatRowView::Style::receipt, "Cut 2 words.", std::nullopt, undoAction);
    QCoreApplication::processEvents();
    undo = button(rows[2], "Undo");
    ASSERT_NE(undo, nullptr);
    EXPECT_EQ(at().left(), receipt->geometry().right() + 1 + 8);
    EXPECT_EQ(receipt->width(), std::ceil(static_cast<const QTextEdit*>(receipt)->document()->idealWidth()))
        << "the text hugs its words";
    EXPECT_LE(std::abs(at().center().y() - receipt->geometry().center().y()), 1) << "centred on the line";
    EXPECT_LT(at().right(), rows[2]->width());
    (void)test_support::keep_screenshot(panel(), "chat-receipt-short");
    rows[2]->update(ChatRowView::Style::receipt, wrapped, std::nullopt, undoAction);
    QCoreApplication::processEvents();
    undo = button(rows[2], "Undo");
    EXPECT_EQ(at().top(), receipt->geometry().bottom() + 1 + 8) << "below again";

    // The row's Undo restores project.json and the row reads " Undone.".
    undo->click();
    ASSERT_TRUE(wait_until([&] { return chat().entries().back().undone; }));
    // The next request is planned on what the window shows: it shows the undo first.
    ASSERT_TRUE(wait_until_shown(*editor));
    EXPECT_EQ(model::decode<model::Project>(test_support::read_file(folder / "project.json"))->main,
              model::decode<model::Project>(before)->main);
    rows = panel().rowViews();
    EXPECT_TRUE(rows.back()->text().endsWith(" Undone.")) << rows.back()->text().toStdString();
    EXPECT_EQ(button(rows.back(), "Undo"), nullptr);

    // A large edit asks first; Don't Apply writes nothing.
    const std::string undone = test_support::read_file(folder / "project.json");
    type("cut the first sentence");
    QTest::keyClick(panel().input(), Qt::Key_Return);
    ASSERT_TRUE(wait_until([&] { return rests(); }));
    ASSERT_EQ(chat().turn(), chat::TurnState::confirming);
    rows = panel().rowViews();
    ASSERT_NE(button(rows.back(), "Apply"), nullptr);
    ui::HoverButton* dontApply = button(rows.back(), "Don\u2019t Apply");
    ASSERT_NE(dontApply, nullptr);
    EXPECT_EQ(button(rows.back(), "Apply")->font().weight(), QFont::DemiBold) << "the primary action";
    EXPECT_EQ(dontApply->font().weight(), QFont::Normal);
    EXPECT_EQ(dontApply->font().pointSizeF(), 12);
    // The primary action is filled with the accent, a quarter darker while pressed; the other keeps the kit's
    // quiet chip.
    ui::HoverButton* apply = button(rows.back(), "Apply");
    const auto fill = [](ui::HoverButton* made) { return made->grab().toImage().pixelColor(3, made->height() / 2); };
    const QColor accent = ui::EditorColors::accent().resolve(apply);
    EXPECT_EQ(fill(apply).rgb(), accent.rgb());
    apply->setDown(true);
    const QColor pressed = fill(apply);
    apply->setDown(false);
    EXPECT_NEAR(pressed.red(), accent.red() * 0.75, 1);
    EXPECT_NEAR(pressed.green(), accent.green() * 0.75, 1);
    EXPECT_NEAR(pressed.blue(), accent.blue() * 0.75, 1);
    EXPECT_NE(fill(dontApply).rgb(), accent.rgb());
    QCoreApplication::processEvents();
    ASSERT_GE(rows.size(), 4u);
    EXPECT_EQ(rows[3]->text(), "cut the first sentence");
    EXPECT_EQ(gapBefore(rows, 3), 24 + 8) << "the next request stands apart (its text 8 pt inside its bubble)";
    (void)test_support::keep_screenshot(panel(), "chat-confirm-row");
    dontApply->click();
    EXPECT_EQ(chat().entries().back().text, "Not applied.");
    EXPECT_EQ(test_support::read_file(folder / "project.json"), undone);

    // Clear Chat empties it; Hide Chat hides it and the editor takes the whole window.
    perform(Action::clearChat);
    EXPECT_TRUE(chat().entries().empty());
    perform(Action::toggleChat);
    EXPECT_FALSE(editor->chat().isShown());
    ASSERT_TRUE(wait_until([&] { return !editor->chat().isAnimating(); }));
    EXPECT_FALSE(panel().isVisible());
}

TEST_F(ChatWindowTest, TheFieldGrowsToSixLinesKeeps2000CharactersAndSendsNoBlank) {
    script({text_round("Nothing to do.")});
    ASSERT_NO_FATAL_FAILURE(open());
    editor->showChat(true, false);
    ChatInputField& field = *panel().input();
    const int oneLine = field.height();
    type("   ");
    QTest::keyClick(&field, Qt::Key_Return);
    EXPECT_EQ(field.toPlainText(), "   ") << "a blank request is not sent";
    EXPECT_TRUE(chat().entries().empty());
    field.clear();
    std::vector<int> heights;
    type("line");
    for (int i = 0; i < 7; ++i) {
        QTest::keyClick(&field, Qt::Key_Return, Qt::ShiftModifier);
        QTest::keyClicks(&field, "line");
        heights.push_back(field.height());
    }
    EXPECT_EQ(field.toPlainText().count('\n'), 7);
    EXPECT_GT(heights[0], oneLine);
    EXPECT_GT(heights[4], heights[3]);
    EXPECT_EQ(heights[5], heights[4]) << "six lines at most";
    EXPECT_EQ(heights[6], heights[4]);

    // Pasted text past 2,000 characters is cut there.
    field.setPlainText(QString(2500, QChar('a')));
    EXPECT_EQ(field.toPlainText().size(), 2000);
    EXPECT_EQ(field.textCursor().position(), 2000);
    field.setPlainText(QString(2000, QChar('b')));
    EXPECT_EQ(field.toPlainText().size(), 2000);
}

TEST_F(ChatWindowTest, TheSetupShowsTheDownloadStateUntilTheModelIsReady) {
    editor->chat().modelState = [] {
        chat::ModelState state;
        state.state = chat::ModelState::Case::downloading;
        state.model = model_store::LanguageModels::all().back();
        state.completed = 1'250'000'000;
        state.total = 5'000'000'000;
        return state;
    };
    editor->showChat(true, false);
    ASSERT_TRUE(panel().setupSection()->isVisible());
    EXPECT_EQ(panel().stateLine()->text(), "Downloading: 1.3 GB of 5.0 GB");
    (void)test_support::keep_screenshot(panel(), "chat-downloading");
    EXPECT_FALSE(panel().input()->isVisible());
}

// The setup's buttons against the real store and installer, fetching from the loopback HTTPS server.
TEST_F(ChatWindowTest, TheSetupButtonsDownloadPauseCancelAndResumeTheModel) {
    auto& server = model_store::testing::shared_model_server();
    const std::string name = "chat-window-setup-" + platform::random_uuid();
    std::string weights(400000, 'w');
    for (std::size_t i = 0; i < weights.size(); ++i) weights[i] = char('a' + (i * 31) % 26);
    server.put(name + "/model.gguf", weights);
    auto file = model_store::testing::pinned_file("model.gguf", weights, server.url(name));
    file.url += "?hold=" + name + "&after=100000&times=1";
    const model_store::LanguageModel model{"test-chat",
                                           "Test Chat",
                                           "Test licence",
                                           model_store::ModelDownloadPolicy::optIn,
                                           0,
                                           model_store::testing::make_manifest({file})};
    const model_store::ModelStore store(temp.path() / "store");
    model_store::DownloadConfiguration configuration;
    configuration.certificateAuthorities = server.certificate();
    configuration.lockPollInterval = std::chrono::milliseconds(5);
    editor->chat().modelSource = [&] {
        return chat::ChatModelSource{.store = store,
                                     .model = model,
                                     .installerConfiguration = configuration,
                                     .appIdentifier = "com.tessary.app",
                                     .usedManifests = {model.manifest},
                                     .verifiedEntryPaths = std::make_shared<std::set<std::string>>()};
    };
    editor->showChat(true, false);
    ASSERT_TRUE(panel().setupSection()->isVisible());
    EXPECT_EQ(panel().stateLine()->text(), "A one-time 400.0 kB download. Nothing downloads until you press Download.");
    const auto press = [&](const QString& title) {
        for (QPushButton* found : panel().setupSection()->findChildren<QPushButton*>())
            if (found->text() == title && found->isVisible()) return QTest::mouseClick(found, Qt::LeftButton);
        ADD_FAILURE() << "no visible button " << title.toStdString();
    };
    const auto shown = [&](const QString& title) {
        for (QPushButton* found : panel().setupSection()->findChildren<QPushButton*>())
            if (found->text() == title) return found->isVisible();
        return false;
    };

    press("Download");
    ASSERT_TRUE(wait_until([&] { return store.partialBytes(model.manifest) >= 100000; }));
    EXPECT_TRUE(shown("Pause"));
    EXPECT_TRUE(shown("Cancel Download"));
    press("Pause");
    ASSERT_TRUE(wait_until([&] { return !chat().modelInstall().isInstalling(); }));
    ASSERT_EQ(chat().modelState().state, chat::ModelState::Case::paused) << chat().modelState().message;
    EXPECT_TRUE(panel().stateLine()->text().startsWith("Paused at ")) << panel().stateLine()->text().toStdString();
    EXPECT_TRUE(shown("Resume"));
    EXPECT_FALSE(shown("Pause"));
    (void)test_support::keep_screenshot(panel(), "chat-paused");

    press("Cancel Download");
    EXPECT_EQ(chat().modelState().state, chat::ModelState::Case::notDownloaded);
    ASSERT_TRUE(wait_until([&] { return !chat().modelInstall().isInstalling(); }));
    EXPECT_EQ(store.partialBytes(model.manifest), 0);
    server.release(name);

    press("Download");
    ASSERT_TRUE(wait_until([&] { return !chat().modelInstall().isInstalling(); }));
    ASSERT_EQ(chat().modelState().state, chat::ModelState::Case::ready) << chat().modelState().message;
    EXPECT_FALSE(panel().setupSection()->isVisible());
    EXPECT_TRUE(panel().input()->isVisible());
}

TEST_F(ChatWindowTest, TheFieldTakesTheKeyboardWhenTheChatBecomesReadyUnlessItIsElsewhere) {
    script({});
    open();
    chat::ModelState downloading;
    downloading.state = chat::ModelState::Case::downloading;
    downloading.model = model_store::LanguageModels::all().back();
    downloading.completed = 1'000'000'000;
    downloading.total = 5'000'000'000;
    chat::ModelState ready;
    ready.state = chat::ModelState::Case::ready;
    ready.model = downloading.model;
    ready.weights = temp.path() / "model.gguf";
    editor->chat().modelState = [&] { return downloading; };
    editor->showChat(true, false);
    QPushButton* pause = nullptr;
    for (QPushButton* found : panel().setupSection()->findChildren<QPushButton*>())
        if (found->text() == "Pause") pause = found;
    ASSERT_NE(pause, nullptr);

    struct Case {
        const char* name;
        std::function<void()> focus;  // where the keyboard is while the download runs
        bool toField;
    };
    const Case cases[] = {
        {"a setup button", [&] { pause->setFocus(); }, true},
        {"the window itself", [&] { QApplication::focusWidget()->clearFocus(); }, true},
        {"the transcript beside the panel", [&] { editor->chat().focusEditor(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        chat().modelInstall().setModelState(downloading);
        c.focus();
        const QWidget* before = QApplication::focusWidget();
        downloading.completed += 1'000'000;
        chat().modelInstall().setModelState(downloading);
        EXPECT_EQ(QApplication::focusWidget(), before) << "progress moves no focus";
        chat().modelInstall().setModelState(ready);
        if (c.toField)
            EXPECT_TRUE(panel().input()->hasFocus());
        else
            EXPECT_EQ(QApplication::focusWidget(), before);
    }

    // Another weights file for a ready chat moves no focus.
    QApplication::focusWidget()->clearFocus();
    ready.weights = temp.path() / "other.gguf";
    chat().modelInstall().setModelState(ready);
    EXPECT_EQ(QApplication::focusWidget(), nullptr);
}

TEST_F(ChatWindowTest, FollowsTheNewestRowUntilScrolledAwayAndTheJumpBringsItBack) {
    script({});
    open();
    editor->showChat(true, false);
    QScrollBar* bar = panel().findChild<QScrollArea*>()->verticalScrollBar();
    for (QScrollArea* area : panel().findChildren<QScrollArea*>())
        if (area->widget() && area->widget()->isAncestorOf(panel().emptyState())) bar = area->verticalScrollBar();
    // Questions the chat answers itself: rows without a model round.
    for (int i = 0; i < 12; ++i) {
        type(QString::number(10 + i));
        QTest::keyClick(panel().input(), Qt::Key_Return);
    }
    ASSERT_TRUE(wait_until([&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); }));
    EXPECT_TRUE(panel().isFollowing());
    EXPECT_FALSE(panel().jumpButton()->isVisible());

    // Scrolled away: new rows leave the view where it is, and the jump button shows.
    bar->setValue(0);
    EXPECT_FALSE(panel().isFollowing());
    EXPECT_TRUE(panel().isJumpShown());
    const int before = bar->maximum();
    chat().send("99");
    ASSERT_TRUE(wait_until([&] { return bar->maximum() > before; }));
    EXPECT_EQ(bar->value(), 0);
    const auto* fade = qobject_cast<QGraphicsOpacityEffect*>(panel().jumpButton()->graphicsEffect());
    ASSERT_NE(fade, nullptr);
    ASSERT_TRUE(wait_until([&] { return panel().jumpButton()->isVisible() && !fade->isEnabled(); }));
    (void)test_support::keep_screenshot(panel(), "chat-jump-button");

    // Back within 24 points of the bottom: following again, the button fades away.
    bar->setValue(bar->maximum() - 20);
    EXPECT_TRUE(panel().isFollowing());
    EXPECT_FALSE(panel().isJumpShown());
    ASSERT_TRUE(wait_until([&] { return !panel().jumpButton()->isVisible(); }));

    // The button scrolls to the bottom and hides.
    bar->setValue(0);
    ASSERT_TRUE(wait_until([&] { return panel().jumpButton()->isVisible(); }));
    QTest::mouseClick(panel().jumpButton()->button(), Qt::LeftButton);
    EXPECT_TRUE(panel().isFollowing());
    ASSERT_TRUE(wait_until([&] { return bar->value() == bar->maximum() && !panel().jumpButton()->isVisible(); }));

    // With reduced motion both happen at once.
    panel().reduceMotion = true;
    bar->setValue(0);
    EXPECT_TRUE(panel().jumpButton()->isVisible());
    QTest::mouseClick(panel().jumpButton()->button(), Qt::LeftButton);
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_FALSE(panel().jumpButton()->isVisible());
}

TEST_F(ChatWindowTest, AClickRightAfterASendDoesNotStopTheNewTurn) {
    // Each round streams its first words and then stays silent: turns to stop.
    const auto hanging = [] {
        return model_store::testing::stream_round({JsonValue(sse_chunk({{"content", JsonValue("Working")}})),
                                                   JsonValue(60000), JsonValue("data: [DONE]\n\n")});
    };
    script({hanging(), hanging()});
    open();
    editor->showChat(true, false);
    auto clock = std::chrono::steady_clock::time_point{};
    panel().now = [&] { return clock; };
    type("cut the last sentence");
    QTest::keyClick(panel().input(), Qt::Key_Return);
    ASSERT_EQ(chat().turn(), chat::TurnState::working);

    clock += std::chrono::milliseconds(399);
    QTest::mouseClick(panel().sendButton(), Qt::LeftButton);
    EXPECT_EQ(chat().turn(), chat::TurnState::working) << "a click 0.399 s after the send";
    clock += std::chrono::milliseconds(1);
    QTest::mouseClick(panel().sendButton(), Qt::LeftButton);
    EXPECT_EQ(chat().turn(), chat::TurnState::idle) << "a click 0.4 s after the send";

    type("cut the first sentence");
    QTest::keyClick(panel().input(), Qt::Key_Return);
    ASSERT_EQ(chat().turn(), chat::TurnState::working);
    clock += std::chrono::milliseconds(100);
    // A press that is no mouse click (its shortcut, assistive technology) stops at once.
    panel().sendButton()->click();
    EXPECT_EQ(chat().turn(), chat::TurnState::idle) << "a press by other means stops at once";
    EXPECT_EQ(chat().entries().back().text, "Stopped.");
}

// The reply the live row streamed keeps the text edit it was laid out in: the finished row is not rendered and
// laid out again, reads as its whole text rendered at once (an open span shows as written), and is selectable as
// every reply is; the live row is left empty for the next turn.
TEST_F(ChatWindowTest, AStreamedReplyKeepsTheTextItWasLaidOutIn) {
    script({model_store::testing::stream_round(
                {JsonValue(sse_chunk({{"content", JsonValue("Cutting the **long** pause.\n\nThen `the")}})),
                 JsonValue(2000), JsonValue(sse_chunk({{"content", JsonValue(" end")}})),
                 JsonValue(sse_chunk({}, "stop")), JsonValue("data: [DONE]\n\n")}),
            text_round("Nothing else.")});
    ASSERT_NO_FATAL_FAILURE(open());
    editor->showChat(true, false);
    chat().send("what is here?");
    ChatRowView* live = panel().liveRow();
    ASSERT_TRUE(wait_until([&] { return live->isVisible() && live->text().startsWith("Cutting the long pause."); }));
    const QTextEdit* streamed = live->findChild<QTextEdit*>();
    ASSERT_TRUE(wait_until([&] { return rests(); }));
    const std::vector<ChatRowView*> rows = panel().rowViews();
    ASSERT_EQ(rows.back()->style(), ChatRowView::Style::reply);
    const QTextEdit* shown = rows.back()->findChild<QTextEdit*>();
    EXPECT_EQ(shown, streamed);
    EXPECT_TRUE(shown->textInteractionFlags() & Qt::TextSelectableByMouse);
    QTextDocument whole;
    renderChatMarkdown(whole, chat().entries().back().text, chat_markdown::Style{}, Qt::black, false);
    EXPECT_EQ(shown->toPlainText(), whole.toPlainText());
    EXPECT_TRUE(shown->toPlainText().endsWith("Then `the end")) << shown->toPlainText().toStdString();
    EXPECT_TRUE(live->text().isEmpty());

    // The next turn streams into a text of its own.
    chat().send("and now?");
    ASSERT_TRUE(wait_until([&] { return rests(); }));
    EXPECT_EQ(panel().rowViews().back()->text(), "Nothing else.");
    EXPECT_EQ(rows.back()->text(), whole.toPlainText()) << "the first reply keeps its text";
}

// The sidebar starts the model server itself (the stand-in, found as llama-server on PATH); closing the window
// shuts it down before the close completes.
TEST_F(ChatWindowTest, TheLiveRowSpinsBesideItsStatusAndRepaintsOnlyTheSpinner) {
    // The round holds its first byte: the live row thinks.
    script({model_store::testing::stream_round({JsonValue(60000), JsonValue("data: [DONE]\n\n")})});
    open();
    editor->showChat(true, false);
    chat().send("cut the last sentence");
    ChatRowView* live = panel().liveRow();
    ASSERT_TRUE(wait_until([&] { return live->isVisible(); }));
    ui::Spinner* spinner = live->spinner();
    const QLabel* status = live->findChild<QLabel*>();
    EXPECT_EQ(status->text(), "Thinking\u2026");
    EXPECT_TRUE(spinner->is_spinning());
    EXPECT_TRUE(spinner->isVisible());
    QCoreApplication::processEvents();
    EXPECT_EQ(spinner->geometry().left(), status->geometry().left() - 14 - 6) << "the status 6 pt after it";
    EXPECT_EQ(spinner->size(), QSize(14, 14));
    const QImage picture = test_support::keep_screenshot(*live, "chat-live-spinner");
    const QRect square = QRect(spinner->mapTo(live, QPoint(0, 0)), spinner->size());
    EXPECT_GE(test_support::visible_pixels(picture.copy(square)), 10) << "its spokes show";

    // Each turn of the spinner repaints its own square, not the row behind it.
    struct Paints final : QObject {
        int count = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint) ++count;
            return false;
        }
    } rowPaints, spinnerPaints;
    ASSERT_TRUE(wait_until([&] { return spinner->phase() != 0; }));
    QCoreApplication::processEvents();
    live->installEventFilter(&rowPaints);
    spinner->installEventFilter(&spinnerPaints);
    const int phase = spinner->phase();
    ASSERT_TRUE(wait_until([&] { return (spinner->phase() - phase + 12) % 12 >= 3 && spinnerPaints.count >= 2; }));
    EXPECT_EQ(rowPaints.count, 0);
    live->removeEventFilter(&rowPaints);

    // With reduced motion it is hidden and still; the status takes its place.
    panel().reduceMotion = true;
    panel().refresh(true);
    QCoreApplication::processEvents();
    EXPECT_FALSE(spinner->isVisible());
    EXPECT_FALSE(spinner->is_spinning());
    EXPECT_EQ(status->geometry().left(), 0);
    EXPECT_EQ(status->text(), "Thinking\u2026");
    panel().reduceMotion = false;
    panel().refresh(true);
    EXPECT_TRUE(spinner->is_spinning());

    // Streamed words replace the status line and its spinner; a stopped turn leaves nothing turning.
    live->update(ChatRowView::Style::live, "Working", std::nullopt, {});
    EXPECT_FALSE(status->isVisible());
    EXPECT_FALSE(spinner->isVisible());
    EXPECT_FALSE(spinner->is_spinning());
    live->update(ChatRowView::Style::live, "Working", "Checking the edit\u2026", {});
    EXPECT_TRUE(spinner->is_spinning());
    chat().stop();
    EXPECT_FALSE(live->isVisible());
    EXPECT_FALSE(spinner->is_spinning());
}

// A request of four lines keeps every line in its bubble at the sidebar's narrowest and widest widths, and a reply
// written in markdown (a heading, a list, code and bold) is drawn as such; both are kept as screenshots.
TEST_F(ChatWindowTest, RequestBubblesShowEveryLineAndMarkdownRepliesAreDrawn) {
    script(
        {text_round("# Plan\n\n- cut the **intro**\n- keep `the ending` as it is\n\n```\nclip 1, 0:04 to 0:08\n```"
                    "\n\nThat is **all**.")});
    ASSERT_NO_FATAL_FAILURE(open());
    editor->showChat(true, false);
    const QString request =
        "cut the last sentence\nand the first one, which runs on for a while\nthen tighten "
        "the pauses\nand add the title \u201cDay one\u201d";
    panel().input()->setFocus();
    panel().input()->setPlainText(request);
    QTest::keyClick(panel().input(), Qt::Key_Return);
    ASSERT_TRUE(wait_until([&] { return rests(); }));
    std::vector<ChatRowView*> rows = panel().rowViews();
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows[0]->text(), request);
    ASSERT_EQ(rows[1]->style(), ChatRowView::Style::reply);
    EXPECT_EQ(rows[1]->text().left(4), "Plan");
    for (const auto& [width, name] : {std::pair(260, "chat-request-narrowest"), {480, "chat-request-widest"}}) {
        SCOPED_TRACE(name);
        const int total = split().width();
        split().setSizes({total - width, width});
        ASSERT_TRUE(wait_until([&] { return panel().width() == width; })) << panel().width();
        QCoreApplication::processEvents();
        const QTextEdit* body = rows[0]->findChild<QTextEdit*>();
        ASSERT_NE(body, nullptr);
        // Laid out at the width it is shown at, the text's last line ends inside what the bubble shows.
        const QTextDocument* text = body->document();
        EXPECT_EQ(text->textWidth(), body->viewport()->width());
        const QRectF last = text->documentLayout()->blockBoundingRect(text->lastBlock());
        EXPECT_LE(last.bottom(), body->viewport()->height()) << "the request's last line is cut";
        EXPECT_GE(text->lineCount(), 4);
        (void)test_support::keep_screenshot(panel(), name);
    }
    (void)test_support::keep_screenshot(*rows[1], "chat-markdown-reply");
    // Drawn as markdown: the heading and the bold words in bold, code in the fixed-pitch face.
    const QTextDocument* reply = rows[1]->findChild<QTextEdit*>()->document();
    const auto format_of = [&](const QString& piece) -> std::optional<QFont> {
        for (QTextBlock block = reply->firstBlock(); block.isValid(); block = block.next())
            for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment)
                if (fragment.fragment().text().contains(piece)) return fragment.fragment().charFormat().font();
        return std::nullopt;
    };
    for (const char* piece : {"Plan", "intro", "all"}) {
        SCOPED_TRACE(piece);
        ASSERT_TRUE(format_of(piece).has_value());
        EXPECT_GE(format_of(piece)->weight(), QFont::DemiBold);
    }
    for (const char* piece : {"the ending", "0:04 to 0:08"}) {
        SCOPED_TRACE(piece);
        ASSERT_TRUE(format_of(piece).has_value());
        EXPECT_EQ(format_of(piece)->family(), QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
    }
    EXPECT_EQ(format_of("keep")->weight(), QFont::Normal);
}

// Ctrl+Z in the chat field undoes what was typed there first, and once the field has nothing of its own to undo,
// the chat edit the Edit menu names; Ctrl+Shift+Z brings it back the same way.
TEST_F(ChatWindowTest, CtrlZInTheEmptyFieldUndoesTheChatEditTheMenuNames) {
    script({call_round("cut", R"({"target":"s2"})"), text_round("I cut s2.")});
    ASSERT_NO_FATAL_FAILURE(open());
    editor->showChat(true, false);
    type("cut the last sentence");
    QTest::keyClick(panel().input(), Qt::Key_Return);
    ASSERT_TRUE(wait_until([&] { return rests(); }));
    ASSERT_EQ(chat().entries().back().kind, chat::EntryKind::applied);
    const auto revision = chat().entries().back().key.revision;
    ASSERT_TRUE(wait_until([&] { return editor->snapshot()->project.revision == revision; }));
    ASSERT_EQ(menuState(Action::undoEdit).title, "Undo Chat Edit");

    // The field has nothing of its own to undo since the send: the chat edit goes, and comes back.
    QTest::keyClick(panel().input(), Qt::Key_Z, Qt::ControlModifier);
    ASSERT_TRUE(wait_until([&] { return editor->snapshot()->redoAction == "Chat Edit"; }));
    EXPECT_TRUE(panel().input()->hasFocus());
    QTest::keyClick(panel().input(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(wait_until([&] { return editor->snapshot()->undoAction == "Chat Edit"; }));
    // Typing first: Ctrl+Z takes the typing back, the project stays.
    type("x");
    QTest::keyClick(panel().input(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(panel().input()->toPlainText().isEmpty());
    QCoreApplication::processEvents();
    EXPECT_EQ(editor->snapshot()->undoAction, "Chat Edit");
    EXPECT_EQ(editor->snapshot()->project.revision, revision + 2);
}

TEST_F(ChatWindowTest, ClosingTheWindowShutsItsModelServerDown) {
    const pid_t pid = answeredByTheModelServer();
    ASSERT_GT(pid, 0);
    bool closed = false;
    editor->close([&] { closed = true; });
    ASSERT_TRUE(wait_until([&] { return closed; }));
    EXPECT_TRUE(model_store::testing::process_gone(pid)) << "the close waited for the server";
}

// Quit, not the window's close: the application's last exit step shuts the chat down, and the answer to the
// quit comes only once the server is gone.
// The server here ignores SIGTERM: the quit's own short stop kills it, and the editor's close, which runs after it,
// has no longer stop of its own to run.
TEST_F(ChatWindowTest, QuittingShutsTheModelServerDownBeforeTheQuitIsAnswered) {
    const pid_t pid = answeredByTheModelServer(true);
    ASSERT_GT(pid, 0);
    std::optional<bool> replied;
    delegate->replyToTermination = [&](bool yes) {
        replied = yes;
        EXPECT_TRUE(model_store::testing::process_gone(pid)) << "answered while the server ran";
    };
    ASSERT_TRUE(delegate->requestQuit(false));
    ASSERT_TRUE(wait_until([&] { return replied.has_value(); }));
    EXPECT_TRUE(*replied);
    EXPECT_TRUE(model_store::testing::process_gone(pid));
    AppDefaults::current().setBool("ChatSidebarShown", false);  // the next launch of this program starts without it
    delegate.reset();
}

TEST_F(ChatWindowTest, HidingTheChatGivesTheKeyboardBackToTheEditor) {
    script({});
    open();
    perform(Action::toggleChat);
    ASSERT_TRUE(wait_until([&] { return QApplication::focusWidget() == panel().input(); }));
    perform(Action::toggleChat);
    const QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    EXPECT_FALSE(panel().isAncestorOf(focus));
    EXPECT_TRUE(static_cast<QSplitter*>(editor->chat().widget())->widget(0)->isAncestorOf(focus))
        << focus->metaObject()->className();
    EXPECT_EQ(menuState(Action::toggleChat).title, "Show Chat");
}

TEST_F(ChatWindowTest, CtrlKSlidesTheSidebarInAndOutAndTheToolbarItemFollows) {
    script({});
    open();
    AppDefaults::current().remove("ChatSidebarWidth");
    auto* item = static_cast<ui::HoverButton*>(delegate->toolbar()->item("chat"));
    const auto tip = [](const char* title) {
        return QString::fromStdString(ui::tooltip_text(title, "k", ui::ShortcutModifiers{.ctrl = true}));
    };
    EXPECT_EQ(item->tip(), tip("Show Chat"));

    // Shown by the shortcut: the item slides in with the panel at its final width; the toolbar says so at once.
    QTest::keyClick(delegate->window(), Qt::Key_K, Qt::ControlModifier);
    ASSERT_TRUE(editor->chat().isShown());
    EXPECT_TRUE(editor->chat().isAnimating());
    EXPECT_LT(sidebar().width(), 320) << "slides in";
    EXPECT_EQ(panel().width(), 320) << "laid out once, at its final width";
    EXPECT_TRUE(panel().input()->hasFocus());
    EXPECT_EQ(item->tip(), tip("Hide Chat"));
    EXPECT_EQ(item->accessibleName(), "Hide Chat");
    EXPECT_TRUE(AppDefaults::current().boolValue("ChatSidebarShown"));
    ASSERT_TRUE(wait_until([&] { return !editor->chat().isAnimating(); }));
    EXPECT_EQ(sidebar().width(), 320);
    EXPECT_EQ(panel().width(), 320);

    // Hidden by it again: the panel slides out and then hides; the keyboard is back in the editor at once.
    QTest::keyClick(panel().input(), Qt::Key_K, Qt::ControlModifier);
    EXPECT_FALSE(editor->chat().isShown());
    EXPECT_TRUE(editor->chat().isAnimating());
    EXPECT_TRUE(panel().isVisible());
    EXPECT_FALSE(panel().isAncestorOf(QApplication::focusWidget()));
    EXPECT_EQ(item->tip(), tip("Show Chat"));
    EXPECT_EQ(item->accessibleName(), "Show Chat");
    EXPECT_FALSE(AppDefaults::current().boolValue("ChatSidebarShown"));
    ASSERT_TRUE(wait_until([&] { return !editor->chat().isAnimating(); }));
    EXPECT_FALSE(panel().isVisible());

    // Reversed halfway: the slide in ends where it is and the slide out starts from there.
    perform(Action::toggleChat);
    perform(Action::toggleChat);
    ASSERT_TRUE(wait_until([&] { return !editor->chat().isAnimating(); }));
    EXPECT_FALSE(panel().isVisible());

    // The launch's restore and a window not on screen show it at once; showing it again only completes.
    editor->showChat(true, false);
    EXPECT_FALSE(editor->chat().isAnimating());
    EXPECT_EQ(sidebar().width(), 320);
    editor->showChat(false, false);
    delegate->window()->hide();
    bool done = false;
    editor->chat().show(true, true, [&] { done = true; });
    EXPECT_TRUE(done);
    EXPECT_FALSE(editor->chat().isAnimating());
    AppDefaults::current().setBool("ChatSidebarShown", false);
    done = false;
    editor->chat().show(true, true, [&] { done = true; });
    EXPECT_TRUE(done);
    EXPECT_FALSE(AppDefaults::current().boolValue("ChatSidebarShown")) << "nothing written when nothing changed";
    delegate->window()->show();
}

TEST_F(ChatWindowTest, DraggingTheDividerStoresTheWidthAndDraggingItClosedKeepsTheOneBefore) {
    script({});
    open();
    AppDefaults::current().remove("ChatSidebarWidth");
    editor->showChat(true, false);
    ASSERT_EQ(sidebar().width(), 320);

    // Each step of a drag is stored, rounded, within 260 to 480.
    dragDivider({-20, -20}, 100);
    EXPECT_EQ(sidebar().width(), 360);
    EXPECT_EQ(stored("ChatSidebarWidth"), "360");
    dragDivider({-200}, 100);
    EXPECT_EQ(sidebar().width(), 480) << "its maximum";
    EXPECT_EQ(stored("ChatSidebarWidth"), "480");

    // Narrowed, then closed in one motion: the width from before the drag comes back, the chat stops as if hidden.
    dragDivider({100, 60, 400}, 100);
    EXPECT_FALSE(editor->chat().isShown());
    EXPECT_FALSE(panel().isVisible());
    EXPECT_EQ(stored("ChatSidebarWidth"), "480");
    EXPECT_FALSE(AppDefaults::current().boolValue("ChatSidebarShown"));
    EXPECT_EQ(menuState(Action::toggleChat).title, "Show Chat");
    EXPECT_EQ(static_cast<ui::HoverButton*>(delegate->toolbar()->item("chat"))->accessibleName(), "Show Chat");
    EXPECT_FALSE(panel().isAncestorOf(QApplication::focusWidget()));
    editor->showChat(true, false);
    EXPECT_EQ(sidebar().width(), 480);

    // A pause of half a second ends the drag: closing after it keeps the narrowed width.
    dragDivider({100, 400}, 500);
    EXPECT_FALSE(editor->chat().isShown());
    EXPECT_EQ(stored("ChatSidebarWidth"), "380");
}

TEST_F(ChatWindowTest, TheWindowSqueezesTheEditorFirstAndTheSidebarGetsItsWidthBack) {
    script({});
    open();
    AppDefaults::current().setData("ChatSidebarWidth", "400");
    editor->showChat(true, false);
    ASSERT_EQ(sidebar().width(), 400);
    QMainWindow* window = delegate->window();
    window->resize(1150, 760);
    ASSERT_TRUE(wait_until([&] { return split().width() <= 1150; }));
    EXPECT_EQ(sidebar().width(), 400) << "the editor gave way first";
    window->resize(980, 760);
    ASSERT_TRUE(wait_until([&] { return split().width() <= 980; }));
    EXPECT_LT(sidebar().width(), 400) << "squeezed once the editor is at its minimum";
    EXPECT_GE(split().widget(0)->width(), 680);
    window->resize(1200, 760);
    ASSERT_TRUE(wait_until([&] { return split().width() > 1100; }));
    EXPECT_EQ(sidebar().width(), 400);
    EXPECT_EQ(stored("ChatSidebarWidth"), "400") << "a squeeze is not a drag";

    // Shown in a narrow window it takes what the editor leaves; a wider window gives it its width.
    editor->showChat(false, false);
    window->resize(980, 760);
    ASSERT_TRUE(wait_until([&] { return split().width() <= 980; }));
    editor->showChat(true, false);
    EXPECT_EQ(sidebar().width(), ChatSidebar::preferredWidth(400, split().width()));
    EXPECT_LT(sidebar().width(), 400);
    window->resize(1200, 760);
    ASSERT_TRUE(wait_until([&] { return split().width() > 1100; }));
    EXPECT_EQ(sidebar().width(), 400);
}

}  // namespace
}  // namespace tessary::app
