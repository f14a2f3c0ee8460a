#include "project-model/lazy_render_plan.hpp"

#include <atomic>
#include <cassert>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/buffer_shelf.hpp"
#include "project-model/detail/quick_read.hpp"
#include "project-model/detail/record_fields.hpp"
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

// A plan's lists of a record per word or caption, kept from a plan gone for the next plan read, as texts are: a long
// project's list is megabytes, which a list read anew faults in twice over as it grows (a fault costs more than
// reading the record). One of each is kept: a plan is read while the one before it shows, and the one before that
// is mostly gone by then.
template <class Record> struct ListShelf {
    platform::BufferShelf<std::vector<Record>, 1> lists{
        [](const std::vector<Record>& list) { return list.capacity() * sizeof(Record); }};
    // The length of the last such list read: with none kept (the first plans read), a list made this long at once
    // is faulted in once, not at every doubling.
    std::atomic<std::size_t> lastRead = 0;
};

template <class Record> ListShelf<Record>& list_shelf() {
    // Never destroyed, as the texts' shelf.
    static auto* const kept = new ListShelf<Record>;
    return *kept;
}

template <class Record> void keep_list(std::vector<Record>& list) {
    if (list.capacity() * sizeof(Record) < kWorthKeeping) return;
    list.clear();
    list_shelf<Record>().lists.put(std::move(list));
}

// Gives `into`, an empty list about to be read, the room of a list kept or the length of the last one read.
template <class Record> void make_room(std::vector<Record>& into) {
    ListShelf<Record>& shelf = list_shelf<Record>();
    if (std::optional<std::vector<Record>> kept = shelf.lists.take()) into = std::move(*kept);
    // A kept list a little short grows once, as it would have.
    const std::size_t last = shelf.lastRead.load(std::memory_order_relaxed);
    if (into.capacity() < last) into.reserve(last + last / 16);
}

// A list as long as the last one read, every page of it written once, kept as a list of a plan gone would be.
template <class Record> void stock_list() {
    ListShelf<Record>& shelf = list_shelf<Record>();
    if (std::optional<std::vector<Record>> kept = shelf.lists.take()) return shelf.lists.put(std::move(*kept));
    const std::size_t last = shelf.lastRead.load(std::memory_order_relaxed);
    if (last * sizeof(Record) < kWorthKeeping) return;
    std::vector<Record> list;
    list.reserve(last + last / 16);
    list.resize(list.capacity());
    list.clear();
    shelf.lists.put(std::move(list));
}

template <class Record> void note_read(const std::vector<Record>& list) {
    list_shelf<Record>().lastRead.store(list.size(), std::memory_order_relaxed);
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

std::shared_ptr<const PaddedText> PaddedText::copy_of_c_text(const char* text) {
    constexpr std::size_t kPiece = 256 * 1024;
    std::string bytes = text_shelf().take().value_or(std::string());
    bytes.clear();
    bool utf8 = true;
    std::size_t checked = 0;
    for (;;) {
        const char* const from = text + bytes.size();
        // Reads no further than the end: memchr stops at the first NUL.
        const void* const end = std::memchr(from, '\0', kPiece);
        const std::size_t count =
            end != nullptr ? static_cast<std::size_t>(static_cast<const char*>(end) - from) : kPiece;
        const std::size_t needed = bytes.size() + count + simdjson::SIMDJSON_PADDING;
        if (bytes.capacity() < needed) bytes.reserve(needed + needed / 4);
        bytes.append(from, count);
        // Checked up to the last character begun, which may go on in the next piece: a text cut before a byte that
        // begins a character is UTF-8 exactly when both its parts are.
        std::size_t upTo = bytes.size();
        if (end == nullptr) {
            for (std::size_t back = 1; back <= 4 && back <= upTo - checked; ++back) {
                if ((static_cast<unsigned char>(bytes[bytes.size() - back]) & 0xC0) != 0x80) {
                    upTo = bytes.size() - back;
                    break;
                }
            }
        }
        utf8 = utf8 && simdjson::validate_utf8(bytes.data() + checked, upTo - checked);
        checked = upTo;
        if (end != nullptr) break;
    }
    const std::size_t length = bytes.size();
    // Read by the walking reader, never used: the text is read where it is, not copied to padded memory first.
    bytes.append(simdjson::SIMDJSON_PADDING, ' ');
    return std::make_shared<const PaddedText>(std::move(bytes), length, utf8);
}

PaddedText::~PaddedText() { keep_text(std::move(m_bytes)); }

}  // namespace detail

struct LazyRenderPlan::State {
    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State();

    // Taken before `mutex`, and held by a reading until it has read the transcript parts.
    std::mutex partsMutex;
    std::atomic<bool> partsRead = false;  // set once the transcript parts are read; they change no more
    std::mutex mutex;                     // guards the reading: source, text, plan and failure until `read` is set
    std::atomic<bool> read = false;       // set once the plan is read (after `partsRead`); nothing changes after
    std::shared_ptr<const detail::PaddedText> source;  // holds `text` until the plan is read
    std::string_view text;                             // the plan's JSON text, within `source`
    RenderPlan plan;
    std::optional<ModelError> failure;

    // Reads the plan, with `mutex` held and `parts` (on partsMutex) locked. With `early`, the transcript parts are
    // handed over (and `parts` unlocked) as soon as they are read.
    void readAll(std::unique_lock<std::mutex>& parts, bool early);
};

namespace {

// Moves the members of `from` other than the transcript parts into `into`, whose transcript parts may be in use.
void take_rest(RenderPlan& into, RenderPlan&& from) {
    std::apply(
        [&](const auto&... field) {
            ((detail::is_transcript_part(field.key) ? void()
                                                    : void(into.*field.member = std::move(from.*field.member))),
             ...);
        },
        detail::RecordFields<RenderPlan>::list);
}

}  // namespace

void LazyRenderPlan::makeRoomForNextRead() {
    stock_list<CaptionCue>();
    stock_list<TranscriptElement>();
    stock_list<ProjectedWord>();
}

LazyRenderPlan::State::~State() {
    keep_list(plan.captions);
    keep_list(plan.elements);
    keep_list(plan.words);
}

void LazyRenderPlan::State::readAll(std::unique_lock<std::mutex>& parts, bool early) {
    assert(parts.owns_lock() && !partsRead.load(std::memory_order_relaxed));
    bool handed = false;
    const auto hand = [&] {
        if (handed) return;
        handed = true;
        partsRead.store(true, std::memory_order_release);
        parts.unlock();
    };
    // The quick way reads what the edit core writes; anything else is read the whole way, which says what is wrong.
    const auto given = early ? std::function<void()>(hand) : std::function<void()>([] {});
    make_room(plan.captions);
    make_room(plan.elements);
    make_room(plan.words);
    if (!detail::read_plan_quickly(text.data(), text.size(), source->readable_from(text.data()), plan, given)) {
        auto whole = decode<RenderPlan>(text);
        if (!whole) failure = std::move(whole).error();
        if (handed)
            take_rest(plan, whole ? std::move(*whole) : RenderPlan{});
        else
            plan = whole ? std::move(*whole) : RenderPlan{};
    }
    hand();
    note_read(plan.captions);
    note_read(plan.elements);
    note_read(plan.words);
    // The copy goes back for the next answer's text once the reading of the rest of its answer is done too.
    text = {};
    source.reset();
    read.store(true, std::memory_order_release);
}

LazyRenderPlan::LazyRenderPlan() : LazyRenderPlan(RenderPlan{}) {}

LazyRenderPlan::LazyRenderPlan(RenderPlan plan) : m_state(std::make_shared<State>()) {
    m_state->plan = std::move(plan);
    m_state->partsRead.store(true, std::memory_order_release);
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
    // A reading under way holds partsMutex until it has read the transcript parts, and `mutex` to its end.
    std::unique_lock parts(state.partsMutex, std::defer_lock);
    if (!state.partsRead.load(std::memory_order_acquire)) parts.lock();
    const std::scoped_lock lock(state.mutex);
    if (!state.read.load(std::memory_order_relaxed)) state.readAll(parts, false);
    return state.plan;
}

LazyRenderPlan::TranscriptParts LazyRenderPlan::transcriptParts() const {
    State& state = *m_state;
    if (!state.partsRead.load(std::memory_order_acquire)) {
        std::unique_lock parts(state.partsMutex);
        if (!state.partsRead.load(std::memory_order_relaxed)) {
            const std::scoped_lock lock(state.mutex);
            state.readAll(parts, true);
        }
    }
    return {state.plan.elements, state.plan.clips, state.plan.captions};
}

bool LazyRenderPlan::transcriptPartsRead() const { return m_state->partsRead.load(std::memory_order_acquire); }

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
