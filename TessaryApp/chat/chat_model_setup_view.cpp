/*
 * Builds a scrollable page of labels, a progress bar and buttons, then redraws it from each model
 * state it is given. The constructor lays out the widgets once; showState picks the name, the
 * status line and the buttons that apply, and for a model not yet downloaded takes its sentence
 * from chat_download_text. Clicks leave through the callbacks and change nothing here, so the page
 * moves on only when showState is called again.
 */
#include "TessaryApp/chat/chat_model_setup_view.hpp"

#include <algorithm>

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "TessaryApp/chat/chat_text_label.hpp"
#include "TessaryApp/kit/qt_text.hpp"

namespace tessary::app {

using chat::ModelState;

namespace {

const char* const kSetupIntro =
    "Ask for edits in plain words, like \u201ccut the last sentence\u201d. Chat cuts and brings back speech, fixes "
    "captions, adds on-screen text and adjusts clips. The model runs on this computer: no account, and nothing is "
    "sent to the cloud. Each request is one step you can undo.";

// Decimal units with one decimal place, written the way the default locale does: 400,000 bytes
// reads "400.0 kB" in an English one.
QString download_bytes(std::int64_t count) { return QLocale().formattedDataSize(count, 1, QLocale::DataSizeSIFormat); }

}  // namespace

ChatModelSetupView::ChatModelSetupView()
    : m_modelLabel(chat_text_label("", 12, true, false)),
      m_stateLine(chat_text_label("", 11, false, true)),
      m_noteLabel(chat_text_label("", 10, false, true)),
      m_progress(new QProgressBar),
      m_download(new QPushButton("Download")),
      m_pause(new QPushButton("Pause")),
      m_cancelDownload(new QPushButton("Cancel Download")),
      m_chooseFile(new QPushButton("Choose a Model File\u2026")) {
    auto* setup = new QWidget;
    auto* setupLayout = new QVBoxLayout(setup);
    setupLayout->setContentsMargins(16, 16, 16, 16);
    setupLayout->setSpacing(6);
    setupLayout->addWidget(chat_text_label("Edit by asking", 13, true, false));
    setupLayout->addWidget(chat_text_label(kSetupIntro, 12, false, true));
    setupLayout->addSpacing(10);
    setupLayout->addWidget(m_modelLabel);
    setupLayout->addWidget(m_stateLine);
    // The bar counts thousandths, not bytes: QProgressBar holds an int, and a size such as
    // 5,000,000,000 does not fit in one.
    m_progress->setRange(0, 1000);
    m_progress->setTextVisible(false);
    setupLayout->addWidget(m_progress);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addWidget(m_download);
    buttons->addWidget(m_pause);
    buttons->addWidget(m_cancelDownload);
    buttons->addStretch(1);
    setupLayout->addLayout(buttons);
    auto* own = new QHBoxLayout;
    m_chooseFile->setToolTip("Use a GGUF chat model file you have");
    own->addWidget(m_chooseFile);
    own->addStretch(1);
    setupLayout->addLayout(own);
    setupLayout->addSpacing(10);
    setupLayout->addWidget(m_noteLabel);
    setupLayout->addStretch(1);
    // The scroll area takes ownership of the page, and with it the widgets the layouts placed
    // there, so the raw pointers kept as members need no delete.
    setWidget(setup);
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Each callback is looked up at the click, so it may be set or replaced after construction;
    // while it is empty the click does nothing.
    connect(m_download, &QPushButton::clicked, this, [this] {
        if (onDownload) onDownload();
    });
    connect(m_pause, &QPushButton::clicked, this, [this] {
        if (onPause) onPause();
    });
    connect(m_cancelDownload, &QPushButton::clicked, this, [this] {
        if (onCancelDownload) onCancelDownload();
    });
    connect(m_chooseFile, &QPushButton::clicked, this, [this] {
        if (onChooseModelFile) onChooseModelFile();
    });
}

// The note stays until the next call, but the name lasts only until showState finds a better one
// in its state or source.
void ChatModelSetupView::setModelTexts(const std::string& modelName, const std::string& note) {
    m_modelLabel->setText(qt(modelName));
    m_noteLabel->setText(qt(note));
}

void ChatModelSetupView::showState(const ModelState& state, const chat::ChatModelSource* source) {
    // True too for a built-in model that cannot be downloaded, since only a file of the user's can
    // then fill its place.
    const bool ownModel = state.state == ModelState::Case::needsSetup || (source && source->ownModel) ||
                          (source && !source->model.isDownloadable());
    // The most specific name wins: the file in use, then the state's model, then the general
    // title, then the source's model. With none of them the label keeps its text.
    if (state.modelFile)
        m_modelLabel->setText(qt(state.modelFile->filename().string()));
    else if (state.model)
        m_modelLabel->setText(qt(state.model->displayName));
    else if (ownModel)
        m_modelLabel->setText("Your own chat model");
    else if (source)
        m_modelLabel->setText(qt(source->model.displayName));

    // These are the defaults, Download and the file choice on and the rest off. A case changes
    // only what differs, and the widgets are touched after the switch, once the later rules have
    // had their say.
    bool progress = false;
    bool pause = false;
    bool cancel = false;
    bool download = true;
    // A file of the user's own may be chosen whenever nothing is being fetched or checked.
    bool choose = true;
    QString downloadTitle = "Download";
    const auto weightsSize = [&] { return state.model ? static_cast<std::int64_t>(state.model->weights().bytes) : 0; };
    switch (state.state) {
    case ModelState::Case::unavailable:
        m_stateLine->setText(qt(state.message));
        download = false;
        break;
    case ModelState::Case::checking:
        m_stateLine->setText("Checking the model on this computer\u2026");
        download = choose = false;
        break;
    case ModelState::Case::waiting:
        m_stateLine->setText("Another app is downloading it\u2026");
        download = choose = false;
        cancel = true;
        break;
    case ModelState::Case::downloading:
        m_stateLine->setText("Downloading: " + download_bytes(state.completed) + " of " + download_bytes(state.total));
        download = choose = false;
        pause = cancel = progress = true;
        // A total not known yet counts as no progress, which also avoids dividing by zero.
        // 1,250,000,000 of 5,000,000,000 gives 250, a quarter of the bar.
        m_progress->setValue(state.total < 1 ? 0 : static_cast<int>(1000.0 * state.completed / state.total));
        break;
    case ModelState::Case::paused:
        m_stateLine->setText("Paused at " + download_bytes(state.completed) + " of " + download_bytes(weightsSize()));
        downloadTitle = "Resume";
        cancel = progress = true;
        // The size comes from the model here, not from state.total. It is 0 when the state has no
        // model, so the divisor is held at 1 or more.
        m_progress->setValue(static_cast<int>(1000.0 * state.completed / std::max<std::int64_t>(weightsSize(), 1)));
        break;
    case ModelState::Case::verifying:
        m_stateLine->setText("Checking the download\u2026");
        download = choose = false;
        break;
    case ModelState::Case::failed:
        // Download stays on after a failure, so the user can try again.
        m_stateLine->setText(qt(state.message));
        // Partial bytes left behind can be resumed or deleted.
        if (state.model && source && source->store && source->store->partialBytes(state.model->manifest) >= 1) {
            downloadTitle = "Resume";
            cancel = true;
        }
        break;
    case ModelState::Case::ready: break;
    case ModelState::Case::notDownloaded: m_stateLine->setText(qt(chat_download_text(state, source))); break;
    case ModelState::Case::needsSetup: {
        // What is missing, one sentence each: the model file, then the server program.
        std::string text = state.message;
        // The blank line goes in only between two sentences; a server message alone stands without
        // it.
        if (!state.serverMessage.empty()) text += (text.empty() ? "" : "\n\n") + state.serverMessage;
        m_stateLine->setText(qt(text));
        download = false;
        break;
    }
    }
    // A built-in model whose pin is a placeholder is never offered as a download.
    if (const model_store::LanguageModel* shown = state.model ? &*state.model
                                                  : source    ? &source->model
                                                              : nullptr;
        shown && !shown->isDownloadable())
        download = false;
    // With the switch having turned Download off, this leaves an unavailable model with no buttons
    // at all.
    if (state.state == ModelState::Case::unavailable) choose = false;
    m_progress->setVisible(progress);
    m_pause->setVisible(pause);
    m_cancelDownload->setVisible(cancel);
    m_download->setVisible(download);
    m_chooseFile->setVisible(choose);
    m_download->setEnabled(true);
    // Resume is the Download button under another title, so it runs onDownload as well.
    if (m_download->text() != downloadTitle) m_download->setText(downloadTitle);
}

std::string chat_download_text(const ModelState& state, const chat::ChatModelSource* source) {
    if (!state.model && !source) return {};
    // The check above guarantees a source whenever the state has no model.
    const model_store::LanguageModel& model = state.model ? *state.model : source->model;
    std::string text = "A one-time " + download_bytes(static_cast<std::int64_t>(model.weights().bytes)).toStdString() +
                       " download. Nothing downloads until you press Download.";
    if (!source || !source->store) return text;
    for (const model_store::LanguageModel& other : model_store::LanguageModels::all()) {
        // Skips the model being offered and those not installed in this store. The first one left
        // is named and ends the search, so the text mentions at most one old model.
        if (other.id == model.id || !source->store->installedEntry(other.manifest)) continue;
        return "Chat now uses " + model.displayName + "; the " + other.displayName +
               " already on this computer is no longer used. " + text;
    }
    return text;
}

}  // namespace tessary::app
