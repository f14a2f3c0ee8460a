/*
 * Drives the in-place title editor through a real, active window, sending keys and moving focus,
 * then checks what it reported. The fixture owns both the host widget and the editor, and
 * on_commit appends each report to m_commits, so that list tells a committed edit from a silent
 * end. The last test uses the same host for InlineNameField, whose editing state also follows
 * focus.
 */
#include "QuorvelUI/inline_title_editor.hpp"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include "QuorvelUI/inline_name_field.hpp"

namespace tessary::ui {
namespace {

class InlineTitleEditorTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_host.setFocusPolicy(Qt::StrongFocus);
        m_host.resize(400, 200);
        m_host.show();
        m_host.activateWindow();
        // Keyboard focus exists only in the active window, so without this wait the hasFocus and
        // focus-loss checks could fail at random.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&m_host));
        m_editor.on_commit = [this](const QString& id, const QString& text) { m_commits.emplace_back(id, text); };
    }
    void begin(const QString& id, const QString& title) {
        m_editor.begin(id, title, "interview", QFont(), QRect(10, 10, 200, 22), &m_host);
    }

    // Members are destroyed in reverse order, so the editor deletes its field while the host that
    // may still hold it is alive.
    QWidget m_host;
    InlineTitleEditor m_editor;
    std::vector<std::pair<QString, QString>> m_commits;
};

TEST_F(InlineTitleEditorTest, ReturnAndTabReportTheText) {
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Tab, Qt::Key_Backtab}) {
        SCOPED_TRACE(key);
        m_commits.clear();
        begin("a1", "Talk");
        EXPECT_TRUE(m_editor.field().hasFocus());
        EXPECT_EQ(m_editor.field().selectedText(), "Talk");
        // begin selected the whole title, so the first typed letter replaces "Talk" instead of
        // adding to it.
        QTest::keyClicks(&m_editor.field(), "Keynote");
        QTest::keyClick(&m_editor.field(), key);
        EXPECT_FALSE(m_editor.is_editing());
        EXPECT_EQ(m_editor.field().parent(), nullptr) << "the field is removed";
        // Exactly one report: the key moves focus to the host, the focus-out commits and clears
        // the asset id, and the second commit in end_editing then finds no edit.
        ASSERT_EQ(m_commits.size(), 1u);
        EXPECT_EQ(m_commits[0], std::pair(QString("a1"), QString("Keynote")));
    }
}

TEST_F(InlineTitleEditorTest, EscapeAndCancelReportNothing) {
    begin("a1", "Talk");
    // Escape still passes through commit, by way of the focus-out; the cancelled flag set
    // beforehand is what holds the text back.
    QTest::keyClick(&m_editor.field(), Qt::Key_Escape);
    EXPECT_FALSE(m_editor.is_editing());
    begin("a1", "Talk");
    m_editor.cancel();
    EXPECT_FALSE(m_editor.is_editing());
    EXPECT_TRUE(m_commits.empty());
    m_editor.commit();  // no edit running: nothing
    EXPECT_TRUE(m_commits.empty());
}

TEST_F(InlineTitleEditorTest, BeginWhileEditingCommitsTheOpenEdit) {
    begin("a1", "First");
    // The second begin reports "a1" before it stores "a2", so one commit is recorded and the new
    // edit stays open.
    begin("a2", "Second");
    ASSERT_EQ(m_commits.size(), 1u);
    EXPECT_EQ(m_commits[0].first, "a1");
    EXPECT_EQ(m_editor.asset_id(), "a2");
}

TEST_F(InlineTitleEditorTest, LosingFocusCommits) {
    begin("a1", "Talk");
    // setFocus delivers the focus-out before it returns, so the result can be checked at once
    // without an event loop.
    m_host.setFocus();
    EXPECT_FALSE(m_editor.is_editing());
    ASSERT_EQ(m_commits.size(), 1u);
    EXPECT_EQ(m_commits[0].second, "Talk");
}

TEST_F(InlineTitleEditorTest, EditorSurvivesItsHost) {
    auto host = std::make_unique<QWidget>(&m_host);
    host->show();
    m_editor.begin("a1", "Talk", "", QFont(), QRect(0, 0, 100, 22), host.get());
    // The asset id outlives the field here. The next begin calls commit, which clears the id,
    // finds m_field null and returns, and field() then makes a new one.
    host.reset();  // the field went with its host, and the typed text with it
    begin("a2", "Again");
    EXPECT_EQ(m_editor.field().text(), "Again");
    EXPECT_TRUE(m_commits.empty()) << "a lost field reports nothing rather than an empty title";
}

TEST_F(InlineTitleEditorTest, NameFieldSelectsAllOnTheFirstClickAndHidesItsTip) {
    auto* field = new InlineNameField(&m_host);
    field->setText("interview");
    field->set_tip("Rename the video");
    field->setGeometry(10, 60, 200, 24);
    field->show();
    ASSERT_TRUE(field->calm_tip_content({}));
    QTest::mouseClick(field, Qt::LeftButton, Qt::NoModifier, QPoint(40, 12));
    EXPECT_TRUE(field->hasFocus());
    EXPECT_TRUE(field->shows_editing());
    EXPECT_EQ(field->selectedText(), "interview");
    EXPECT_FALSE(field->calm_tip_content({})) << "no tip while editing";
    QTest::mouseClick(field, Qt::LeftButton, Qt::NoModifier, QPoint(40, 12));
    EXPECT_TRUE(field->selectedText().isEmpty()) << "a second click places the caret";
    m_host.setFocus();
    EXPECT_FALSE(field->shows_editing());
}

}  // namespace
}  // namespace tessary::ui
