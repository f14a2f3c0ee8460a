#pragma once

#include <functional>
#include <string>

#include <QScrollArea>

#include "TessaryApp/chat/models/chat_controller.hpp"

class QLabel;
class QProgressBar;
class QPushButton;

namespace tessary::app {

// The chat panel's face while its model is not ready: what chat does, the model's name and state, the download's
// progress and buttons, the offer to use a model file of the user's own, and a note under them; it scrolls when
// the sidebar is short. The buttons leave through the callbacks. Main thread only.
class ChatModelSetupView final : public QScrollArea {
    Q_OBJECT
public:
    ChatModelSetupView();

    // The line that says what the model is doing.
    [[nodiscard]] QLabel* stateLine() const { return m_stateLine; }
    // The model's name and the note under the buttons.
    void setModelTexts(const std::string& modelName, const std::string& note);
    // Shows a state of the model fetched from `source` (none: not known yet): its name, what happens, the
    // progress and the buttons that apply. Each button is shown or hidden once, so one that stays keeps the
    // keyboard.
    void showState(const chat::ModelState& state, const chat::ChatModelSource* source);

    std::function<void()> onDownload;
    std::function<void()> onPause;
    std::function<void()> onCancelDownload;
    // "Choose a Model File…": the user picks a GGUF file of their own.
    std::function<void()> onChooseModelFile;

    [[nodiscard]] QPushButton* chooseModelFileButton() const { return m_chooseFile; }

private:
    QLabel* m_modelLabel;
    QLabel* m_stateLine;
    QLabel* m_noteLabel;
    QProgressBar* m_progress;
    QPushButton* m_download;
    QPushButton* m_pause;
    QPushButton* m_cancelDownload;
    QPushButton* m_chooseFile;
};

// The state line before any download from `source`: the model's download size, and that another built-in model
// on this computer is no longer used. Empty when neither the state nor the source names a model.
[[nodiscard]] std::string chat_download_text(const chat::ModelState& state, const chat::ChatModelSource* source);

}  // namespace tessary::app
