#pragma once

#include <memory>

#include <QPointer>

#include "TessaryApp/editor_root_view.hpp"

#include "TessaryApp/editor_controller_interface.hpp"

namespace tessary::app {

// The editor controller the shell drives until the project store and the real editor controller exist: it
// builds the editor window's views with no project open and answers every question as an editor with no
// project open does. Project commands are disabled; the panes switch; reopening a folder that holds no project
// is reported in the title header.
class EmptyEditorController final : public EditorControllerInterface {
public:
    EmptyEditorController();
    ~EmptyEditorController() override;

    [[nodiscard]] QWidget* view() override;
    [[nodiscard]] TitleHeader* header() override;
    void setSpeechModelBadge(StatusBadgeView* badge) override;
    [[nodiscard]] EditorRestorationState restorationState() const override;
    void reopenProject(const std::string& folder, const std::optional<EditorRestorationState>& state) override;
    void receive(const IncomingMedia& incoming) override;
    [[nodiscard]] bool isStarting() const override { return false; }
    [[nodiscard]] bool isClosing() const override { return m_isClosing; }
    [[nodiscard]] bool isChoosingMedia() const override { return false; }
    [[nodiscard]] bool isWritingExport() const override { return false; }
    [[nodiscard]] bool hasExportTask() const override { return false; }
    [[nodiscard]] std::shared_ptr<Completion> editTask() const override { return nullptr; }
    [[nodiscard]] std::optional<std::string> projectTitle() const override { return std::nullopt; }
    [[nodiscard]] bool finishTextEditing(bool) override { return true; }
    void showChat(bool, bool) override {}
    void shutdownChat(std::function<void()> done) override { done(); }
    void performTextFinderAction(int) override {}
    void paste() override {}
    void close(std::function<void()> done) override;
    [[nodiscard]] DefaultsStore* recentProjectsDefaults() const override { return nullptr; }

    [[nodiscard]] bool respondsTo(Action action) const override;
    [[nodiscard]] bool validate(const Command& command, CommandState& state) override;
    void perform(const Command& command) override;

    [[nodiscard]] EditorRootView* root() const { return m_root; }

private:
    void showPane(EditorRestorationState::Pane pane);

    QPointer<EditorRootView> m_root;  // given to the window, which then owns it
    bool m_isClosing = false;
};

}  // namespace tessary::app
