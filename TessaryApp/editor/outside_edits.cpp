#include "TessaryApp/editor/outside_edits.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <utility>

#include "platform/file_stamp.hpp"

namespace tessary::editor {

namespace fs = std::filesystem;

namespace {

// The identity of project.json at one moment: the error of its status, or the status itself (the file's, not a
// link's target).
struct ProjectFileStamp {
    int error = 0;
    platform::FileStamp file;
    mode_t mode = 0;
    friend bool operator==(const ProjectFileStamp&, const ProjectFileStamp&) = default;

    static ProjectFileStamp read(const fs::path& path) {
        struct stat status {};
        if (::fstatat(AT_FDCWD, path.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return ProjectFileStamp{errno, {}, 0};
        return ProjectFileStamp{0, platform::FileStamp::from_status(status), status.st_mode};
    }
};

}  // namespace

struct OutsideEdits::State {
    State(MainQueue& main, Timers& timers, EditChain& edits, Host host)
        : main(main), timers(timers), edits(edits), host(std::move(host)) {}

    MainQueue& main;
    Timers& timers;
    EditChain& edits;
    Host host;
    platform::SerialExecutor* stamps = nullptr;
    std::chrono::milliseconds interval{1000};
    std::shared_ptr<ProjectEditorStore> store;  // the watched project's; none once stopped
    std::unique_ptr<Timers::Token> next;
    std::shared_ptr<Completion> task;  // the check running now
    std::shared_ptr<const ProjectFileStamp> known;
    int checks = 0;
    int reads = 0;
};

namespace {

using WeakWatch = std::weak_ptr<OutsideEdits::State>;

// Ends one check: counted when it looked at the file.
void end_outside_check(OutsideEdits::State& state, const std::shared_ptr<Completion>& task, bool counted) {
    if (counted) ++state.checks;
    if (state.task == task) state.task.reset();
    task->finish();
}

// Asks the store about the file whose stamp moved, unless it is one of the store's own writes.
void synchronize(const WeakWatch& weak, std::shared_ptr<ProjectEditorStore> store, std::shared_ptr<Completion> task,
                 std::shared_ptr<const ProjectFileStamp> stamp) {
    auto state = weak.lock();
    if (!state) return task->finish();
    if (state->store != store) return end_outside_check(*state, task, false);
    // The store tells its stamp only once it has written the file: asked after the queued edits have finished.
    if (stamp->error == 0 && store->wrote(stamp->file)) {
        state->known = stamp;
        return end_outside_check(*state, task, true);
    }
    ++state->reads;
    store->synchronizeAndRead([weak, store, task, stamp](project::Result<EditorStore::Current> current) {
        auto state = weak.lock();
        if (!state) return task->finish();
        if (state->store != store) return end_outside_check(*state, task, false);
        if (!current) {
            // A busy store is asked again next period; any other refusal is told once per state of the file.
            if (current.error().code != "project_busy") {
                state->known = stamp;
                end_outside_check(*state, task, true);
                if (state->host.refused) state->host.refused(current.error());
                return;
            }
            return end_outside_check(*state, task, true);
        }
        state->known = stamp;
        end_outside_check(*state, task, true);
        if (current->adopted && state->host.takenIn) state->host.takenIn(current->snapshot);
    });
}

void check_stamp(const std::shared_ptr<OutsideEdits::State>& state) {
    if (!state->store || state->task || !state->stamps) return;
    auto task = std::make_shared<Completion>();
    state->task = task;
    WeakWatch weak = state;
    MainQueue& main = state->main;
    (void)state->stamps->submit([weak, &main, store = state->store, task](std::stop_token) {
        auto stamp =
            std::make_shared<const ProjectFileStamp>(ProjectFileStamp::read(store->directory() / "project.json"));
        main.post([weak, store, task, stamp] {
            auto state = weak.lock();
            if (!state) return task->finish();
            if (state->store != store) return end_outside_check(*state, task, false);
            if (state->known && *state->known == *stamp) return end_outside_check(*state, task, true);
            // Queued edits finish before an outside edit is looked at.
            if (auto tail = state->edits.tail(); tail && !tail->isDone())
                return tail->whenDone([weak, store, task, stamp] { synchronize(weak, store, task, stamp); });
            synchronize(weak, store, task, stamp);
        });
    });
}

void schedule_check(const std::shared_ptr<OutsideEdits::State>& state) {
    WeakWatch weak = state;
    state->next = state->timers.start(state->interval, [weak] {
        auto state = weak.lock();
        if (!state || !state->store) return;
        check_stamp(state);
        // Every kind of timer lets a token go from inside its own action.
        schedule_check(state);
        if (state->host.ticked) state->host.ticked();
    });
}

}  // namespace

OutsideEdits::OutsideEdits(MainQueue& main, Timers& timers, EditChain& edits, Host host)
    : m_state(std::make_shared<State>(main, timers, edits, std::move(host))) {
    m_state->stamps = m_stamps.get();
}

OutsideEdits::~OutsideEdits() { shutDown(); }

void OutsideEdits::shutDown() {
    stop();
    m_state->stamps = nullptr;
    m_stamps.reset();
}

void OutsideEdits::watch(std::shared_ptr<ProjectEditorStore> store) {
    m_state->store = std::move(store);
    m_state->known.reset();
    schedule_check(m_state);
}

void OutsideEdits::stop() {
    m_state->store.reset();
    m_state->next.reset();
}

std::shared_ptr<Completion> OutsideEdits::running() const { return m_state->task; }

void OutsideEdits::setInterval(std::chrono::milliseconds interval) { m_state->interval = interval; }

int OutsideEdits::checks() const { return m_state->checks; }

int OutsideEdits::reads() const { return m_state->reads; }

}  // namespace tessary::editor
