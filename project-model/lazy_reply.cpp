// Reading an edit core answer without its render plan: the plan's text is kept for the snapshot to read when
// asked (LazyRenderPlan), so an edit never builds the records of a plan nobody looks at.

#include <simdjson.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/buffer_shelf.hpp"
#include "project-model/detail/json_read.hpp"
#include "project-model/detail/quick_read.hpp"
#include "project-model/model_json.hpp"
#include "project-model/snapshot.hpp"

namespace tessary::model::detail {
namespace {

// The members of the answer's snapshot that the fast way reads: each the first of its key.
struct Parts {
    std::optional<std::string_view> project;
    std::optional<std::string_view> plan;
    std::optional<bool> canUndo;
    std::optional<bool> canRedo;
    std::optional<std::optional<std::string>> undoAction;
    std::optional<std::optional<std::string>> redoAction;
};

// An optional text member as the record reader reads it (null is absent); false when it is of another type.
bool read_optional_text(simdjson::ondemand::value value, std::optional<std::optional<std::string>>& into) {
    if (into) return true;  // a repeated key: the first counts
    if (value.is_null()) {
        into.emplace();
        return true;
    }
    std::string_view text;
    if (value.get_string().get(text)) return false;
    into.emplace(std::string(text));
    return true;
}

bool read_flag(simdjson::ondemand::value value, std::optional<bool>& into) {
    if (into) return true;
    bool flag = false;
    if (value.get_bool().get(flag)) return false;
    into = flag;
    return true;
}

bool read_object_text(simdjson::ondemand::value value, std::optional<std::string_view>& into) {
    if (into) return true;
    simdjson::ondemand::object object;
    std::string_view text;
    if (value.get_object().get(object) || object.raw_json().get(text)) return false;
    into = text;
    return true;
}

bool read_snapshot_parts(simdjson::ondemand::value value, Parts& parts) {
    simdjson::ondemand::object object;
    if (value.get_object().get(object)) return false;
    for (auto member : object) {
        std::string_view key;
        simdjson::ondemand::value field;
        if (member.unescaped_key().get(key) || member.value().get(field)) return false;
        bool read = true;
        if (key == "project")
            read = read_object_text(field, parts.project);
        else if (key == "renderPlan")
            read = read_object_text(field, parts.plan);
        else if (key == "canUndo")
            read = read_flag(field, parts.canUndo);
        else if (key == "canRedo")
            read = read_flag(field, parts.canRedo);
        else if (key == "undoAction")
            read = read_optional_text(field, parts.undoAction);
        else if (key == "redoAction")
            read = read_optional_text(field, parts.redoAction);
        if (!read) return false;  // unknown keys are skipped unread
    }
    return true;
}

// An optional text member's value written alone (null, or a string), read as read_optional_text reads it.
bool read_optional_text_alone(std::string_view text, std::optional<std::optional<std::string>>& into) {
    // The forms an action's name takes, read without making a parser: null, and a text with nothing escaped.
    if (!into && text == "null") {
        into.emplace();
        return true;
    }
    if (!into && text.size() >= 2 && text.front() == '"' && text.back() == '"') {
        const std::string_view name = text.substr(1, text.size() - 2);
        const bool plain = std::ranges::none_of(
            name, [](char c) { return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20; });
        if (plain && simdjson::validate_utf8(name.data(), name.size())) {
            into.emplace(std::string(name));
            return true;
        }
    }
    // Within brackets: a document that is only a scalar reads with fewer of the parser's ways.
    std::string bracketed;
    bracketed.reserve(text.size() + 2 + simdjson::SIMDJSON_PADDING);
    bracketed.append("[").append(text).append("]");
    simdjson::ondemand::parser parser;
    simdjson::ondemand::document document;
    simdjson::ondemand::array array;
    if (parser.iterate(bracketed.data(), bracketed.size(), bracketed.capacity()).get(document) ||
        document.get_array().get(array))
        return false;
    std::size_t count = 0;
    for (auto element : array) {
        simdjson::ondemand::value value;
        if (++count > 1 || element.get(value) || !read_optional_text(value, into)) return false;
    }
    const char* trailing = nullptr;
    return count == 1 && document.current_location().get(trailing) == simdjson::OUT_OF_BOUNDS;
}

// The transcripts last read the quick way and the text they were read from. Most edits leave a project's
// transcripts as they were, and the next answer gives them again in the same bytes: comparing those and copying the
// records costs a fraction of reading them (a long project's are most of its text). One for the process, under its
// lock: answers are read on several threads.
struct LastTranscripts {
    std::mutex mutex;
    std::string text;
    std::vector<Transcript> records;
};

LastTranscripts& last_transcripts() {
    static LastTranscripts* const kept = new LastTranscripts;  // never destroyed: readers may outlive statics
    return *kept;
}

// Where the plan's key lies in `rest` (the answer from its project on) when the project ends with the transcripts read
// last, found without passing over them: their key is looked for, their text compared with that read last, and the key
// looked for only after them. None otherwise. A place found this way that is not the member's own leaves a project
// part whose objects do not close, which does not read, as one cut short does.
const char* plan_key_after_last_transcripts(std::string_view rest, std::string_view planKey) {
    constexpr std::string_view kKey = R"(,"transcripts":[)";
    constexpr std::size_t kActionsBeforePlan = 64 * 1024;  // the redo action's name, when there is one, is short
    const void* found = ::memmem(rest.data(), rest.size(), kKey.data(), kKey.size());
    if (found == nullptr) return nullptr;
    const auto listAt = static_cast<std::size_t>(static_cast<const char*>(found) - rest.data()) + kKey.size() - 1;
    LastTranscripts& last = last_transcripts();
    const std::scoped_lock lock(last.mutex);
    if (last.text.empty() || rest.size() - listAt < last.text.size() + 1 ||
        rest.compare(listAt, last.text.size(), last.text) != 0 || rest[listAt + last.text.size()] != '}')
        return nullptr;
    const std::string_view after = rest.substr(listAt + last.text.size() + 1);
    const void* key = ::memmem(after.data(), std::min(after.size(), kActionsBeforePlan + planKey.size()),
                               planKey.data(), planKey.size());
    return static_cast<const char*>(key);
}

// The parts of an answer laid out exactly as the edit core writes a snapshot's (compact, keys sorted, each once),
// found by its keys' places instead of walking the whole text: the walk would index every byte of the plan, tens of
// megabytes that are only kept here. None when the text is laid out otherwise; then it is walked. A key found is
// the member's own: inside a string a quotation mark is escaped, so a key's bytes never occur there. Where the
// project holds such bytes as a key of its own, its part is cut short and does not read, and the answer is read
// whole. The plan is checked to be UTF-8, as the walk would, and read when asked for.
std::optional<Parts> split_core_answer(std::string_view text, bool utf8) {
    Parts parts;
    std::string_view rest = text;
    const auto take = [&](std::string_view literal) {
        if (!rest.starts_with(literal)) return false;
        rest.remove_prefix(literal.size());
        return true;
    };
    const auto flag = [&](std::optional<bool>& into) {
        if (take("true")) {
            into = true;
        } else if (take("false")) {
            into = false;
        } else {
            return false;
        }
        return true;
    };
    if (!take(R"({"ok":true,"value":{"canRedo":)") || !flag(parts.canRedo) || !take(R"(,"canUndo":)") ||
        !flag(parts.canUndo) || !take(R"(,"project":)") || !rest.ends_with("}}"))
        return std::nullopt;
    constexpr std::string_view kRedo = R"(,"redoAction":)";
    constexpr std::string_view kPlan = R"(,"renderPlan":)";
    constexpr std::string_view kUndo = R"(,"undoAction":)";
    // The actions are left out while absent. The project and the redo action, up to the plan.
    const void* plan = plan_key_after_last_transcripts(rest, kPlan);
    if (plan == nullptr) plan = ::memmem(rest.data(), rest.size(), kPlan.data(), kPlan.size());
    if (plan == nullptr) return std::nullopt;
    const std::string_view head =
        rest.substr(0, static_cast<std::size_t>(static_cast<const char*>(plan) - rest.data()));
    rest.remove_prefix(head.size() + kPlan.size());
    parts.project = head;
    if (const void* redo = ::memmem(head.data(), head.size(), kRedo.data(), kRedo.size())) {
        const auto at = static_cast<std::size_t>(static_cast<const char*>(redo) - head.data());
        parts.project = head.substr(0, at);
        if (!read_optional_text_alone(head.substr(at + kRedo.size()), parts.redoAction)) return std::nullopt;
    }
    // The plan and the undo action, looked for near the end only: an action's name is short, and one longer than
    // this is read by the walk.
    constexpr std::size_t kActionWindow = 64 * 1024;
    const std::string_view body = rest.substr(0, rest.size() - 2);
    const std::size_t window = body.size() - std::min(body.size(), kActionWindow);
    parts.plan = body;
    if (const std::size_t undo = body.substr(window).rfind(kUndo); undo != std::string_view::npos) {
        parts.plan = body.substr(0, window + undo);
        if (!read_optional_text_alone(body.substr(window + undo + kUndo.size()), parts.undoAction)) return std::nullopt;
    }
    const auto object = [](std::string_view part) {
        return part.size() >= 2 && part.front() == '{' && part.back() == '}';
    };
    if (!object(*parts.project) || !object(*parts.plan) ||
        (!utf8 && !simdjson::validate_utf8(parts.plan->data(), parts.plan->size())))
        return std::nullopt;
    return parts;
}

// The transcripts `list` (a list of them, where it lies in `held`) reads as the quick way; none where it does not.
std::optional<std::vector<Transcript>> read_transcripts(std::string_view list, const PaddedText& held) {
    LastTranscripts& last = last_transcripts();
    {
        const std::scoped_lock lock(last.mutex);
        if (!last.text.empty() && last.text == list) return last.records;
    }
    auto transcripts = read_transcripts_quickly(list.data(), list.size(), held.readable_from(list.data()));
    if (transcripts) {
        const std::scoped_lock lock(last.mutex);
        last.text.assign(list);
        last.records = *transcripts;
    }
    return transcripts;
}

// The project of an answer's part, where it lies in the padded copy `held`. Its transcripts, most of a long project,
// are read the quick way where the core laid them out as it does, as the project's last member, and the rest by the
// record reader; the whole part by the record reader otherwise. Their key's bytes found first are the member's own
// (inside a string a quotation mark is escaped): the list they open must end where the project does, else the key
// was one of another object's.
std::optional<Project> read_project(std::string_view text, const PaddedText& held) {
    constexpr std::string_view kKey = R"(,"transcripts":[)";
    const void* found = ::memmem(text.data(), text.size(), kKey.data(), kKey.size());
    if (found != nullptr && text.back() == '}') {
        const auto at = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
        const std::size_t listAt = at + kKey.size() - 1;
        const std::string_view list = text.substr(listAt, text.size() - 1 - listAt);
        if (auto transcripts = read_transcripts(list, held)) {
            std::string rest;
            rest.reserve(at + kKey.size() + 2 + simdjson::SIMDJSON_PADDING);
            rest.append(text.substr(0, at)).append(kKey).append("]}");
            auto project = decode_text<Project>(rest, rest.capacity());
            if (!project) return std::nullopt;  // the whole answer is read again to name where it fails
            project->transcripts = std::move(*transcripts);
            return std::move(*project);
        }
    }
    auto project = decode_text<Project>(text, held.readable_from(text.data()));
    if (!project) return std::nullopt;
    return std::move(*project);
}

// The snapshot of an answer's parts, its plan kept as text in the copy `held` and told of to `kept`; none when the
// project does not read.
std::optional<Snapshot> snapshot_of(const std::shared_ptr<const PaddedText>& held, const Parts& parts,
                                    const PlanKept& kept) {
    // The plan first: a reading of it started now runs beside the project's, which is the longer part of this.
    LazyRenderPlan plan = LazyRenderPlan::fromPaddedText(held, *parts.plan);
    if (kept) kept(plan);
    // Read where it lies in the padded copy, which the parser may read past its end: not copied again.
    auto project = read_project(*parts.project, *held);
    if (!project) return std::nullopt;  // the whole answer is read again to name where it fails
    Snapshot snapshot;
    snapshot.project = std::move(*project);
    snapshot.renderPlan = std::move(plan);
    snapshot.canUndo = *parts.canUndo;
    snapshot.canRedo = *parts.canRedo;
    snapshot.undoAction = parts.undoAction.value_or(std::nullopt);
    snapshot.redoAction = parts.redoAction.value_or(std::nullopt);
    return snapshot;
}

}  // namespace

namespace {

using ParserShelf = platform::BufferShelf<std::unique_ptr<WalkingParser>>;

ParserShelf& parser_shelf() {
    // Never destroyed: parsers may still be given back while the process exits. The roomiest are kept, so a long
    // project's texts find one with room.
    static ParserShelf* const kept =
        new ParserShelf([](const std::unique_ptr<WalkingParser>& parser) { return parser->capacity; });
    return *kept;
}

}  // namespace

void GiveBack::operator()(WalkingParser* parser) const { parser_shelf().put(std::unique_ptr<WalkingParser>(parser)); }

LentParser lend_walking_parser(std::size_t size) {
    std::unique_ptr<WalkingParser> kept = parser_shelf().take().value_or(nullptr);
    LentParser lent(kept ? kept.release() : new WalkingParser);
    if (lent->capacity < size) {
        // Room for the texts to grow a little with edits: the parser would otherwise make its buffers anew, of
        // exactly the text's size, for every text one byte longer than the last, and fault them all in again.
        lent->capacity = size + size / 4;
        if (lent->parser.allocate(lent->capacity)) {
            lent->capacity = 0;
            return nullptr;
        }
    }
    return lent;
}

std::optional<Snapshot> read_reply_lazily(std::string_view reply, const PlanKept& kept) {
    // The parser reads a little past the end of a text: the answer is copied once, with padding, and its plan's
    // text is kept where it lies in that copy.
    return read_reply_lazily(PaddedText::copy_of(reply), kept);
}

std::optional<Snapshot> read_reply_lazily(const std::shared_ptr<const PaddedText>& held, const PlanKept& kept) {
    const std::string_view reply = held->text();
    if (std::optional<Parts> parts = split_core_answer(reply, held->utf8())) return snapshot_of(held, *parts, kept);
    const LentParser parser = lend_walking_parser(reply.size());  // outlives the document read below
    if (!parser) return std::nullopt;
    const char* const start = held->text().data();

    simdjson::ondemand::document document;
    simdjson::ondemand::object envelope;
    if (parser->parser.iterate(start, reply.size(), held->readable_from(start)).get(document) ||
        document.get_object().get(envelope))
        return std::nullopt;
    std::optional<bool> ok;
    bool hasValue = false;
    Parts parts;
    for (auto member : envelope) {
        std::string_view key;
        simdjson::ondemand::value field;
        if (member.unescaped_key().get(key) || member.value().get(field)) return std::nullopt;
        if (key == "ok") {
            if (!read_flag(field, ok)) return std::nullopt;
        } else if (key == "value" && !hasValue) {
            hasValue = true;
            if (!read_snapshot_parts(field, parts)) return std::nullopt;
        } else if (key == "error") {
            return std::nullopt;  // a failure, or an error beside a value: read the whole answer
        }
    }
    const char* trailing = nullptr;
    if (document.current_location().get(trailing) != simdjson::OUT_OF_BOUNDS) return std::nullopt;  // text after it
    if (!ok || !*ok || !hasValue || !parts.project || !parts.plan || !parts.canUndo || !parts.canRedo)
        return std::nullopt;
    return snapshot_of(held, parts, kept);
}

}  // namespace tessary::model::detail
