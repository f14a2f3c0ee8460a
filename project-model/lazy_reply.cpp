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
    const LentParser parser = lend_walking_parser(reply.size());  // outlives the document read below
    if (!parser) return std::nullopt;
    // The parser reads a little past the end of a text: the answer is copied once, with padding, and its plan's
    // text is kept where it lies in that copy.
    const std::shared_ptr<const PaddedText> held = PaddedText::copy_of(reply);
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

    // The plan first: a reading of it started now runs beside the project's, which is the longer part of this.
    LazyRenderPlan plan = LazyRenderPlan::fromPaddedText(held, *parts.plan);
    if (kept) kept(plan);
    // Read where it lies in the padded copy, which the parser may read past its end: not copied again.
    auto project = decode_text<Project>(*parts.project, held->readable_from(parts.project->data()));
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

}  // namespace tessary::model::detail
