#include "project-model/lazy_render_plan.hpp"

#include <atomic>
#include <cassert>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/buffer_shelf.hpp"
#include "project-model/detail/quick_read.hpp"
#include "project-model/model_json.hpp"

namespace tessary::model {
namespace {

// Padded copies of answers and plans already read or gone, kept for the next answers: a long project's answer is
// tens of megabytes, and memory fresh from the system costs far more to fault in than copying the text into it. Two
// are kept (the plan being shown and the next one); short texts are not worth keeping.
constexpr std::size_t kWorthKeeping = std::size_t{1} << 20;

platform::BufferShelf<std::string>& text_shelf() {
    // Never destroyed: snapshots may still be freed on other threads while the process exits.
    static auto* const kept =
        new platform::BufferShelf<std::string>([](const std::string& text) { return text.capacity(); });
    return *kept;
}

void keep_text(std::string text) {
    text.clear();
    if (text.capacity() >= kWorthKeeping) text_shelf().put(std::move(text));
}

}  // namespace

namespace detail {

std::shared_ptr<const PaddedText> PaddedText::copy_of(std::string_view text) {
    std::string bytes = text_shelf().take().value_or(std::string());
    // Room for the texts to grow a little with edits: a kept copy one byte short would be made anew otherwise.
    const std::size_t needed = text.size() + simdjson::SIMDJSON_PADDING;
    if (bytes.capacity() < needed) bytes.reserve(needed + text.size() / 4);
    bytes.assign(text);
    // Read by the walking reader, never used: the text is read where it is, not copied to padded memory first.
    bytes.append(simdjson::SIMDJSON_PADDING, ' ');
    return std::make_shared<const PaddedText>(std::move(bytes), text.size());
}

PaddedText::~PaddedText() { keep_text(std::move(m_bytes)); }

}  // namespace detail

struct LazyRenderPlan::State {
    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() = default;

    std::mutex mutex;                // guards the reading: source, text, plan and failure until `read` is set
    std::atomic<bool> read = false;  // set once the plan is read; nothing changes after
    std::shared_ptr<const detail::PaddedText> source;  // holds `text` until the plan is read
    std::string_view text;                             // the plan's JSON text, within `source`
    RenderPlan plan;
    std::optional<ModelError> failure;
};

LazyRenderPlan::LazyRenderPlan() : LazyRenderPlan(RenderPlan{}) {}

LazyRenderPlan::LazyRenderPlan(RenderPlan plan) : m_state(std::make_shared<State>()) {
    m_state->plan = std::move(plan);
    m_state->read.store(true, std::memory_order_release);
}

LazyRenderPlan::LazyRenderPlan(std::shared_ptr<State> state) : m_state(std::move(state)) {}

LazyRenderPlan LazyRenderPlan::fromText(std::string_view text) {
    std::shared_ptr<const detail::PaddedText> copy = detail::PaddedText::copy_of(text);
    const std::string_view part = copy->text();
    return fromPaddedText(std::move(copy), part);
}

LazyRenderPlan LazyRenderPlan::fromPaddedText(std::shared_ptr<const detail::PaddedText> answer, std::string_view part) {
    assert(answer && answer->holds(part) && "a plan's text lies within the answer that holds it");
    auto state = std::make_shared<State>();
    state->source = std::move(answer);
    state->text = part;
    return LazyRenderPlan(std::move(state));
}

const RenderPlan& LazyRenderPlan::get() const {
    State& state = *m_state;
    if (state.read.load(std::memory_order_acquire)) return state.plan;
    const std::scoped_lock lock(state.mutex);
    if (!state.read.load(std::memory_order_relaxed)) {
        // The quick way reads what the edit core writes; anything else is read the whole way, which says what
        // is wrong.
        if (auto quick = detail::read_plan_quickly(state.text.data(), state.text.size(),
                                                   state.source->readable_from(state.text.data())))
            state.plan = std::move(*quick);
        else if (auto plan = decode<RenderPlan>(state.text))
            state.plan = std::move(*plan);
        else
            state.failure = std::move(plan).error();
        // The copy goes back for the next answer's text once the reading of the rest of its answer is done too.
        state.text = {};
        state.source.reset();
        state.read.store(true, std::memory_order_release);
    }
    return state.plan;
}

RenderPlan& LazyRenderPlan::edit() {
    // A holder no other shares is changed in place (read first); one shared gets a copy of its own first.
    const RenderPlan& plan = get();
    if (m_state.use_count() != 1) *this = LazyRenderPlan(RenderPlan(plan));
    return m_state->plan;
}

const std::optional<ModelError>& LazyRenderPlan::failure() const {
    (void)get();
    return m_state->failure;
}

bool LazyRenderPlan::isRead() const { return m_state->read.load(std::memory_order_acquire); }

bool LazyRenderPlan::useUnreadText(const std::function<void(std::string_view text)>& use) const {
    State& state = *m_state;
    if (state.read.load(std::memory_order_acquire)) return false;
    const std::scoped_lock lock(state.mutex);
    if (state.read.load(std::memory_order_relaxed)) return false;
    use(state.text);
    return true;
}

}  // namespace tessary::model
