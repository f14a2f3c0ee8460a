/*
 * Turns a chat server's answer, whole or streamed, into one ChatReply and builds the assistant
 * message that repeats it to the server. A whole body goes through fromCompletion. Streamed bytes
 * go through ChatSSEParser, which gathers lines into events, and the text of a data event is the
 * JSON part that ChatReplyBuilder::apply adds to its reply. The parser keeps unfinished lines and
 * events between calls, so feed must get the bytes in order and finish must come after the last of
 * them.
 */
#include "TessaryApp/core/chat/chat_stream.hpp"

#include "TessaryApp/core/chat/chat_pattern.hpp"
#include "base/utf8.hpp"

namespace tessary::chat {
namespace {

using platform::JsonValue;

// A value that cannot be written gives empty text, so one bad call does not fail the whole reply.
std::string compact(const JsonValue& value) {
    auto text = platform::write_json(value, platform::JsonStyle::compact);
    return text ? *text : std::string{};
}

// Null for a member that is missing or not a string, so a JSON null content next to tool calls
// reads as no content. The pointer leads into the object and lasts no longer than it.
const std::string* text_member(const JsonValue& object, std::string_view key) {
    const JsonValue* member = object.find(key);
    return member && member->is_string() ? &member->as_string() : nullptr;
}

}  // namespace

// A call without an id is named after its place: index 2 gives "call-2". Pass the call's position
// in its list, or two such calls could share an id. The arguments stay JSON text inside a string,
// as the chat format has them.
JsonValue ChatStreamedCall::message(size_t index) const {
    return JsonValue(JsonValue::Object{
        {"id", JsonValue(id.empty() ? "call-" + std::to_string(index) : id)},
        {"type", JsonValue("function")},
        {"function", JsonValue(JsonValue::Object{{"name", JsonValue(name)}, {"arguments", JsonValue(arguments)}})}});
}

// Reads the first choice only. A missing message is an error, while missing or mistyped members
// inside it just leave their fields as they were.
ChatResult<ChatReply> ChatReply::fromCompletion(std::string_view body) {
    auto value = platform::parse_json(body);
    if (!value || !value->is_object()) return std::unexpected(ChatError::badReply("not JSON"));
    const JsonValue* choices = value->find("choices");
    if (!choices || !choices->is_array() || choices->as_array().empty() || !choices->as_array()[0].is_object())
        return std::unexpected(ChatError::badReply("no message"));
    const JsonValue& choice = choices->as_array()[0];
    const JsonValue* message = choice.find("message");
    if (!message || !message->is_object()) return std::unexpected(ChatError::badReply("no message"));
    ChatReply reply;
    if (const std::string* content = text_member(*message, "content")) reply.content = *content;
    if (const JsonValue* calls = message->find("tool_calls"); calls && calls->is_array()) {
        for (const JsonValue& call : calls->as_array()) {
            if (!call.is_object()) continue;
            ChatStreamedCall streamed;
            if (const std::string* id = text_member(call, "id")) streamed.id = *id;
            if (const JsonValue* function = call.find("function"); function && function->is_object()) {
                if (const std::string* name = text_member(*function, "name")) streamed.name = *name;
                if (const JsonValue* arguments = function->find("arguments")) {
                    // Some servers send the arguments as JSON text and some as a JSON value; both
                    // end up as text here, so later code has one form to handle.
                    if (arguments->is_string())
                        streamed.arguments = arguments->as_string();
                    else if (arguments->is_object() || arguments->is_array())
                        streamed.arguments = compact(*arguments);
                }
            }
            reply.calls.push_back(std::move(streamed));
        }
    }
    if (const std::string* reason = text_member(choice, "finish_reason")) reply.finishReason = *reason;
    return reply;
}

// Only an object or array counts as JSON here. A body such as 502 parses as a number but is kept
// as text, so the message is "502" and not the general one.
std::string ChatReply::errorMessageOfText(std::string_view text) {
    auto parsed = platform::parse_json(text);
    if (parsed && (parsed->is_object() || parsed->is_array())) return errorMessage(*parsed);
    return errorMessage(JsonValue(text));
}

// Unwraps the shapes an error comes in, one layer per step: JSON inside a string, then an "error"
// member, then its "message". An object with error {"message": "Busy"} and one with error "Busy"
// both give "Busy"; what fits none of them gets the general text.
std::string ChatReply::errorMessage(const JsonValue& given) {
    JsonValue value = given;
    if (value.is_string()) {
        auto parsed = platform::parse_json(value.as_string());
        if (parsed && (parsed->is_object() || parsed->is_array())) value = std::move(*parsed);
    }
    // The member is copied before the assignment, because error points into the value being
    // replaced.
    if (value.is_object())
        if (const JsonValue* error = value.find("error")) value = JsonValue(*error);
    if (value.is_object())
        if (const std::string* message = text_member(value, "message")) return first_graphemes(*message, 200);
    if (value.is_string() && !value.as_string().empty()) return first_graphemes(value.as_string(), 200);
    return "the server reported an error";
}

JsonValue ChatReply::assistantMessage(const std::string& content, const std::vector<ChatStreamedCall>& calls) {
    JsonValue::Object message{{"role", JsonValue("assistant")}, {"content", JsonValue(content)}};
    // Without calls the key is left out rather than sent as an empty list.
    if (!calls.empty()) {
        JsonValue::Array entries;
        for (size_t i = 0; i < calls.size(); ++i) entries.push_back(calls[i].message(i));
        message["tool_calls"] = JsonValue(std::move(entries));
    }
    return JsonValue(std::move(message));
}

// A read may end anywhere, so only lines ended by a newline are handled and the rest waits in
// m_pending. Text is repaired a line at a time: a character split between two reads is whole again
// by then, as no UTF-8 sequence contains a newline byte.
std::vector<ChatSSEParser::Event> ChatSSEParser::feed(std::string_view bytes) {
    std::vector<Event> events;
    if (bytes.empty()) return events;
    m_pending.append(bytes);
    size_t start = 0;
    for (size_t newline = m_pending.find('\n'); newline != std::string::npos; newline = m_pending.find('\n', start)) {
        std::string_view line(m_pending.data() + start, newline - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        handle(utf8::repaired(line), events);
        start = newline + 1;
    }
    // Erased once after the loop, since the line views point into m_pending. With no newline
    // found, start is 0 and everything stays.
    m_pending.erase(0, start);
    return events;
}

// Takes a last line without a newline and sends an event that no blank line closed, so a stream
// that just stops loses nothing it delivered.
std::vector<ChatSSEParser::Event> ChatSSEParser::finish() {
    std::vector<Event> events;
    if (!m_pending.empty()) {
        std::string_view line = m_pending;
        if (line.ends_with('\r')) line.remove_suffix(1);
        // A copy is needed: line is a view of m_pending, which is cleared next.
        const std::string decoded = utf8::repaired(line);
        m_pending.clear();
        handle(decoded, events);
    }
    dispatch(events);
    return events;
}

void ChatSSEParser::handle(std::string_view line, std::vector<Event>& events) {
    if (line.empty()) {
        dispatch(events);
        return;
    }
    if (line.starts_with(':')) return;
    // The first colon splits the line, so colons inside the JSON stay in the value. A line without
    // one is all field name, with an empty value.
    const size_t colon = line.find(':');
    const std::string_view field = line.substr(0, colon);
    std::string_view value = colon == std::string_view::npos ? std::string_view{} : line.substr(colon + 1);
    if (value.starts_with(' ')) value.remove_prefix(1);
    if (field == "data") {
        m_dataLines.emplace_back(value);
    } else if (field == "event") {
        m_eventName = std::string(value);
    } else if (field == "error") {
        // An error line is an event by itself, so the data gathered before it goes out first and
        // the order is kept.
        dispatch(events);
        events.push_back({Event::Kind::error, std::string(value)});
    }
}

void ChatSSEParser::dispatch(std::vector<Event>& events) {
    if (!m_dataLines.empty()) {
        std::string joined;
        for (size_t i = 0; i < m_dataLines.size(); ++i) {
            if (i > 0) joined.push_back('\n');
            joined += m_dataLines[i];
        }
        // Trimming is only for recognising the end mark; a data event carries its text untrimmed.
        // The view points into joined and must not be read once joined is moved.
        const size_t first = joined.find_first_not_of(" \t");
        const size_t last = joined.find_last_not_of(" \t");
        const std::string_view trimmed =
            first == std::string::npos ? std::string_view{} : std::string_view(joined).substr(first, last - first + 1);
        if (m_eventName == "error")
            events.push_back({Event::Kind::error, std::move(joined)});
        else if (trimmed == "[DONE]")
            events.push_back({Event::Kind::done, {}});
        else
            events.push_back({Event::Kind::data, std::move(joined)});
    }
    // Cleared even when there was no data, or an event name without data would pass to the next
    // event.
    m_dataLines.clear();
    m_eventName.reset();
}

// True only when visible content grew; a part that brings only call fragments returns false. On a
// failure the reply keeps what earlier parts added.
ChatResult<bool> ChatReplyBuilder::apply(std::string_view data) {
    auto chunk = platform::parse_json(data);
    if (!chunk || !chunk->is_object()) return std::unexpected(ChatError::badReply("a streamed part wasn\u2019t JSON"));
    if (const JsonValue* error = chunk->find("error"))
        return std::unexpected(ChatError::serverFailed(ChatReply::errorMessage(*error) + "."));
    const JsonValue* choices = chunk->find("choices");
    // Not an error: a stream can hold parts without choices, such as one that only reports usage.
    if (!choices || !choices->is_array() || choices->as_array().empty() || !choices->as_array()[0].is_object())
        return false;
    const JsonValue& choice = choices->as_array()[0];
    if (const std::string* reason = text_member(choice, "finish_reason")) m_reply.finishReason = *reason;
    static const JsonValue kEmpty(JsonValue::Object{});
    // Streamed parts carry a delta, but a whole message is read the same way. With neither, the
    // empty object stands in, so part is never null below.
    const JsonValue* part = choice.find("delta");
    if (!part || !part->is_object()) part = choice.find("message");
    if (!part || !part->is_object()) part = &kEmpty;
    bool grew = false;
    if (const std::string* content = text_member(*part, "content"); content && !content->empty()) {
        m_reply.content += *content;
        grew = true;
    }
    const JsonValue* fragments = part->find("tool_calls");
    if (!fragments || !fragments->is_array()) return grew;
    const JsonValue::Array& list = fragments->as_array();
    for (size_t position = 0; position < list.size(); ++position) {
        const JsonValue& fragment = list[position];
        if (!fragment.is_object()) continue;
        // The index ties together the fragments of one call across parts; without it the place in
        // this list has to do.
        const JsonValue* index = fragment.find("index");
        const int64_t key =
            index && index->is_number() ? static_cast<int64_t>(index->as_number()) : static_cast<int64_t>(position);
        // A new key is given the position that the emplace_back below fills, so the two must stay
        // together. Calls are kept in order of arrival: if index 2 comes first, it is calls[0].
        auto [slot, added] = m_slots.try_emplace(key, m_reply.calls.size());
        if (added) m_reply.calls.emplace_back();
        ChatStreamedCall& call = m_reply.calls[slot->second];
        // The first id that is not empty wins, so later repeats do not change it.
        if (const std::string* id = text_member(fragment, "id"); id && !id->empty() && call.id.empty()) call.id = *id;
        const JsonValue* function = fragment.find("function");
        if (!function || !function->is_object()) continue;
        if (const std::string* name = text_member(*function, "name"); name && !name->empty()) {
            // Servers that repeat the whole name in every fragment keep one copy; a fragment is dropped only
            // when it equals the whole name so far ("re", "sto", "re" make "restore").
            if (call.name != *name) call.name += *name;
        }
        // Text arrives in pieces and is joined: {"a" and :1} make {"a":1}. An object or array is
        // already complete, so it replaces what was there.
        if (const JsonValue* arguments = function->find("arguments")) {
            if (arguments->is_string())
                call.arguments += arguments->as_string();
            else if (arguments->is_object() || arguments->is_array())
                call.arguments = compact(*arguments);
        }
    }
    return grew;
}

}  // namespace tessary::chat
