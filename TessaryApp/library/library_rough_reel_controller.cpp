/*
 * Turns a menu choice into one planned edit and reports how it went. Validation and `perform` both
 * ask `roughReelSources` for the videos or a refusal, so an entry's state and the command follow
 * the same rule. `makeRoughReel` then goes from the main thread to the compiler thread and back,
 * and hands a planner to the session's edit chain. The planner runs against the project current at
 * that point, and reuses the early result if nothing has changed. The outcome returns through
 * `done` to the status line.
 */
#include "TessaryApp/library/library_rough_reel_controller.hpp"

#include <algorithm>
#include <utility>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>

#include "TessaryApp/editor/operation_error.hpp"
#include "TessaryApp/editor/project_session.hpp"
#include "TessaryApp/kit/models/failure_notice.hpp"
#include "TessaryApp/kit/qt_text.hpp"
#include "TessaryApp/kit/status_line_controller.hpp"
#include "TessaryApp/library/library_view.hpp"

namespace tessary::app {
namespace {

constexpr double kStatusSeconds = 4.0;

// A failure as the store's error the edit chain carries: the chat layer's keeps the core's code.
project::StoreError store_error(const RoughReel::Failure& failure) {
    // A store error passes through unchanged, with its detail; the other kinds are rebuilt from
    // their own message.
    if (const auto* error = std::get_if<project::StoreError>(&failure)) return *error;
    if (const auto* nothing = std::get_if<RoughReel::NothingAdded>(&failure))
        return {"nothing_added", nothing->message};
    // `std::get` throws on any other alternative, so a new kind of failure needs its own branch
    // above.
    const tessary::chat::ChatFailure& chat = std::get<tessary::chat::ChatFailure>(failure);
    if (const model::ModelError* core = chat.core()) return {core->code, core->message, core->path};
    return {"agent_failed", chat.description()};
}

// The asset id stored in a menu item. An item without data, or with an empty string, gives none,
// which the rest of the class reads as the whole library.
std::optional<std::string> represented(const QAction& item) {
    if (!item.data().canConvert<QString>() || item.data().toString().isEmpty()) return std::nullopt;
    return item.data().toString().toStdString();
}

}  // namespace

LibraryRoughReelController::LibraryRoughReelController(editor::ProjectSession& session, LibraryView& view,
                                                       StatusLineController& status, Host host, QObject* parent)
    : QObject(parent), m_session(session), m_view(view), m_status(status), m_host(std::move(host)) {}

LibraryRoughReelController::~LibraryRoughReelController() = default;

// The caller owns the menu, and the menu owns its actions. Titles and enabled states are worked
// out once, here, so `perform` checks the sources again when an entry is triggered.
std::unique_ptr<QMenu> LibraryRoughReelController::roughReelMenu(const std::optional<std::string>& assetID) {
    auto menu = std::make_unique<QMenu>();
    if (assetID) menu->addAction(QStringLiteral("Make Rough Reel"))->setData(qt(*assetID));
    menu->addAction(QStringLiteral("Make Rough Reel from Library"));
    for (QAction* item : menu->actions()) {
        item->setEnabled(validateRoughReel(*item));
        connect(item, &QAction::triggered, this, [self = QPointer(this), assetID = represented(*item)] {
            if (self) self->perform(Command{Action::makeRoughReel, assetID});
        });
    }
    return menu;
}

bool LibraryRoughReelController::validateRoughReel(QAction& item) {
    std::optional<std::string> title;
    std::optional<std::string> toolTip;
    const bool usable = validateEntry(represented(item), title, toolTip);
    // With no title the item keeps its text: an asset missing from the view's items still reads
    // "Make Rough Reel".
    if (title) item.setText(qt(*title));
    item.setToolTip(qt(toolTip.value_or("")));
    return usable;
}

bool LibraryRoughReelController::validate(const Command& command, CommandState& state) {
    return validateEntry(command.representedObject, state.title, state.toolTip);
}

// Shared by the context menu and the command router. It fills in title and tip even when the
// answer is false, so a disabled entry can explain itself; the tip is then the refusal, if there
// is one.
bool LibraryRoughReelController::validateEntry(const std::optional<std::string>& assetID,
                                               std::optional<std::string>& title,
                                               std::optional<std::string>& toolTip) const {
    const RoughReel::Sources sources = roughReelSources(assetID);
    if (!assetID) {
        title = "Make Rough Reel from Library";
    } else {
        const auto& items = m_view.items();
        const auto item = std::ranges::find_if(items, [&](const auto& row) { return row.id() == *assetID; });
        if (item != items.end())
            title = "Make Rough Reel from “" +
                    (item->title ? *item->title : m_view.titles().title(item->asset).toStdString()) + "”";
    }
    toolTip = sources.refusal.value_or(RoughReel::kToolTip);
    // Not while text is being typed, nor while the editor starts or closes.
    const bool typing = qobject_cast<QLineEdit*>(QApplication::focusWidget()) != nullptr;
    return !sources.refusal && !typing && !m_host.isStarting() && !m_host.isClosing();
}

RoughReel::Sources LibraryRoughReelController::roughReelSources(const std::optional<std::string>& assetID) const {
    // Held in a local so the project stays alive during the call; without a snapshot a null
    // project is passed on.
    const editor::SnapshotPtr snapshot = m_host.snapshot();
    return RoughReel::sources(
        m_view.items(), snapshot ? &snapshot->project : nullptr, assetID,
        [this](const std::string& id) { return m_view.placement().placeableItem(id) != nullptr; });
}

void LibraryRoughReelController::perform(const Command& command) {
    RoughReel::Sources sources = roughReelSources(command.representedObject);
    // Tested before the starting and closing states, so a refusal is shown with its reason, while
    // those states just beep.
    if (sources.refusal) {
        m_host.beep();
        m_status.clearTransient();
        return m_status.showNotice(qt(*sources.refusal), kStatusSeconds);
    }
    if (m_host.isStarting() || m_host.isClosing()) return m_host.beep();
    makeRoughReel(std::move(sources.assetIDs), [self = QPointer(this)](Outcome outcome) {
        if (!self) return;
        if (outcome) {
            self->m_status.clearTransient();
            return self->m_status.showNotice(qt(*outcome), kStatusSeconds);
        }
        // Handled before `store_error`, which would turn it into an ordinary edit failure; here it
        // is a plain notice with no duration given.
        if (const auto* nothing = std::get_if<RoughReel::NothingAdded>(&outcome.error())) {
            self->m_host.beep();
            self->m_status.clearTransient();
            return self->m_status.showNotice(qt(nothing->message), std::nullopt);
        }
        const project::StoreError error = store_error(outcome.error());
        self->m_status.present(FailureNotice::make(
            editor::diagnosed_operation_error(error.code, error.message, error.detail), FailureNotice::Context::edit));
    });
}

// Two steps keep the compile off the main thread without applying a stale plan: compile against
// the project on show, then check that plan when the edit's turn comes. `done` runs at once when
// no project is open, otherwise later from the edit chain.
void LibraryRoughReelController::makeRoughReel(std::vector<std::string> sources, std::function<void(Outcome)> done) {
    const editor::SnapshotPtr shown = m_host.snapshot();
    std::shared_ptr<editor::EditorStore> store = m_session.store();
    if (!shown || !store) return done(std::unexpected(project::StoreError{"no_project", "No project is open."}));
    // The edit core compiles off the main thread against the project on show; the planning step takes that
    // request while the store still holds the same project, and compiles again against any other.
    (void)m_compiler.submit([self = QPointer(this), sources = std::move(sources), shown, store,
                             done = std::move(done)](std::stop_token) mutable {
        // The worker reads `shown->project`; the captured snapshot keeps it alive until the
        // planner has compared against it.
        auto early = std::make_shared<std::expected<RoughReel::Planned, RoughReel::Failure>>(
            RoughReel::request(sources, shown->project));
        QMetaObject::invokeMethod(
            qApp,
            [self, sources = std::move(sources), shown, store, early, done = std::move(done)]() mutable {
                // If the controller is gone by now, nothing is applied and `done` is not called.
                if (!self) return;
                // The planner can return just a request or a store error. These two carry the
                // reply's message and the original failure past the edit chain to the completion
                // below.
                auto reply = std::make_shared<RoughReel::Reply>();
                auto failure = std::make_shared<std::optional<RoughReel::Failure>>();
                auto planner = [sources, shown, early, reply,
                                failure](const model::Snapshot& current) -> project::Result<std::string> {
                    // Both parts are needed, since two projects can share a revision number. If
                    // the plan was compiled at revision 7 and an edit queued earlier made it 8,
                    // the request is compiled again from `current.project`.
                    const bool same =
                        current.project.id == shown->project.id && current.project.revision == shown->project.revision;
                    auto planned = same ? *early : RoughReel::request(sources, current.project);
                    if (!planned) {
                        *failure = planned.error();
                        return std::unexpected(store_error(planned.error()));
                    }
                    // Clears what an earlier run of the planner may have left, so a plan that
                    // succeeded is not reported with an old failure.
                    failure->reset();
                    reply->message = planned->message;
                    return std::move(planned->request);
                };
                self->m_session.edits().applyPlanned(
                    store, std::move(planner),
                    [reply, failure, done = std::move(done)](
                        project::Result<std::pair<editor::SnapshotPtr, editor::SnapshotPtr>> applied) {
                        if (applied) return done(RoughReel::summary(reply->message));
                        // The planner's own failure comes first because it keeps its kind, which
                        // `perform` needs to recognise a reel that adds nothing. Without one, the
                        // error came from the edit chain itself.
                        if (*failure) return done(std::unexpected(std::move(**failure)));
                        done(std::unexpected(applied.error()));
                    });
            },
            Qt::QueuedConnection);
    });
}

}  // namespace tessary::app
