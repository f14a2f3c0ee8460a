#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json_value.hpp"
#include "project-model/model_error.hpp"
#include "project-model/render_plan.hpp"

namespace tessary::model {

namespace detail {
class PaddedText;
}

// A render plan held as a value, or as the edit core's text of it read on first use: a long project's plan is
// tens of megabytes that an edit through the store never looks at. Copies share the one reading, which is
// thread-safe, so a snapshot handed to other threads reads its plan at most once; the text is dropped once read.
class LazyRenderPlan {
public:
    // An empty plan.
    LazyRenderPlan();
    // A plan as it is (implicit: a plan is assigned where a snapshot is built by hand).
    LazyRenderPlan(RenderPlan plan);  // NOLINT(google-explicit-constructor)
    // Copies share the reading. A move copies as well, so a holder moved from still holds its plan.
    LazyRenderPlan(const LazyRenderPlan&) = default;
    LazyRenderPlan& operator=(const LazyRenderPlan&) = default;
    ~LazyRenderPlan() = default;
    // A plan to be read from `text`, a JSON object, when first asked for.
    [[nodiscard]] static LazyRenderPlan fromText(std::string_view text);
    // A plan to be read from `part` of an answer copied with padding, a JSON object within it, sharing that copy
    // instead of copying the part again.
    [[nodiscard]] static LazyRenderPlan fromPaddedText(std::shared_ptr<const detail::PaddedText> answer,
                                                       std::string_view part);

    // The plan, read now if it was not yet. A text that does not read as a plan gives an empty plan and keeps why
    // (failure()): the edit core writes its plans itself, so only a broken core gets there.
    [[nodiscard]] const RenderPlan& get() const;
    // The plan to change in place: this holder's own, copied from what it shared.
    [[nodiscard]] RenderPlan& edit();
    // Why the kept text did not read as a plan (reading it now if it was not yet); none when it read.
    [[nodiscard]] const std::optional<ModelError>& failure() const;
    // Whether the plan is read (at once for a plan given as a value), so get() returns at once.
    [[nodiscard]] bool isRead() const;
    // Makes room for the next plan read as long as the last one, where none is kept from a plan gone: until an
    // edit replaces the opened project's plan, the first edit's plan would fault its long lists in page by page
    // on the way to showing. Slow (tens of megabytes written): for a worker thread once a long plan was read.
    static void makeRoomForNextRead();
    // Hands the edit core's text of the plan to `use` while the plan is still unread, and says so; gives false
    // without calling it once the plan is read. The core writes its plans compact with keys sorted, as
    // compactJsonData does, so an answer that carries the plan as text need not read tens of megabytes into
    // records first. A reading on another thread waits until `use` returns.
    [[nodiscard]] bool useUnreadText(const std::function<void(std::string_view text)>& use) const;

    // The parts of the plan that the transcript shows: its elements, the clips that order them and the caption cues.
    struct TranscriptParts {
        const std::vector<TranscriptElement>& elements;
        const std::vector<RenderClip>& clips;
        const std::vector<CaptionCue>& captions;
    };
    // The transcript parts, the plan's own (as get() gives them), read now if they were not yet. A reading started
    // here hands them over before it reads the rest (the edit core writes them first), so a thread waiting for them
    // does not wait for the whole plan. When the rest then does not read, they stay as read: the plan holds them
    // and nothing else, and failure() says why.
    [[nodiscard]] TranscriptParts transcriptParts() const;
    // Whether the transcript parts are read, so transcriptParts() returns at once.
    [[nodiscard]] bool transcriptPartsRead() const;

    // Plans compare by what they hold (reading both); holders sharing one reading are equal at once.
    friend bool operator==(const LazyRenderPlan& a, const LazyRenderPlan& b) {
        return a.m_state == b.m_state || a.get() == b.get();
    }

private:
    struct State;
    explicit LazyRenderPlan(std::shared_ptr<State> state);
    std::shared_ptr<State> m_state;
};

// Told of an answer's render plan as soon as its text is kept, before the rest of the answer is read: a reading
// started there (on another thread) runs beside that of the project.
using PlanKept = std::function<void(const LazyRenderPlan&)>;

// The plan's JSON tree (reading it first).
[[nodiscard]] platform::JsonValue to_json(const LazyRenderPlan& plan);

}  // namespace tessary::model
