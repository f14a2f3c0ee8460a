/*
 * Builds the one-line answer JSON of a decoded turn and leaves the chat and model ready for the
 * next one. The main path turns the token lists and counters of a TurnState into a call list, a
 * reasoning text, a confidence and speed figures, then decides whether the calls are returned or
 * moved to the suppressed list. The chat's awaiting_tool_result is read early and overwritten at
 * the very end, so calls made in reply to a tool result skip validation. Grounding passes one
 * TokenCursor down from list to call to arguments, and a failed read at one level ends the whole
 * walk.
 */
#include "engine/chat/completion_answer.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/json/json_scan.hpp"
#include "engine/network/call_confidence.hpp"
#include "engine/network/decoding_steps.hpp"
#include "engine/network/probes.hpp"
#include "engine/network/sequence.hpp"
#include "engine/speech/transcript.hpp"
#include "engine/toolcheck/grounding.hpp"
#include "engine/toolcheck/name_restore.hpp"
#include "engine/toolcheck/request_text.hpp"
#include "engine/toolcheck/validate.hpp"

namespace tessary::engine {
namespace {

constexpr int32_t kCallStartToken = 10;
constexpr int32_t kCallEndToken = 11;
constexpr int32_t kTurnEndToken = 5;
constexpr std::string_view kTruncatedMessage = "tool call truncated: token budget exhausted";
constexpr std::string_view kStalledMessage = "tool call truncated: no token could continue the call";

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void skip_space(TokenCursor& cursor) {
    while (cursor.position < cursor.text.size() && is_json_space(cursor.text[cursor.position])) ++cursor.position;
}

// False at the end of the text too, so a caller may test for a character without checking the
// bounds first.
bool at(const TokenCursor& cursor, char c) {
    return cursor.position < cursor.text.size() && cursor.text[cursor.position] == c;
}

// Where an object's member walk stands: at a member whose key and ":" were just read, past the closing brace, or
// at a point where the scan must end (the text ended, or no key could be read).
enum class MemberStep { member, closed, end };

// Commas are skipped in whatever number they come, so a doubled comma or one before the closing
// brace does not stop the walk. After a member result the caller has to consume the value before
// calling again, or the value would be read as the next key.
MemberStep next_member(TokenCursor& cursor, std::string& key) {
    for (;;) {
        skip_space(cursor);
        if (cursor.position >= cursor.text.size()) return MemberStep::end;
        if (at(cursor, '}')) {
            ++cursor.position;
            return MemberStep::closed;
        }
        if (!at(cursor, ',')) break;
        ++cursor.position;
    }
    if (!scan_quoted_string(cursor, key)) return MemberStep::end;
    skip_space(cursor);
    // A missing colon is tolerated; the cursor then already stands at the value.
    if (at(cursor, ':')) ++cursor.position;
    skip_space(cursor);
    return MemberStep::member;
}

// Values the schema already ties to the request or to a fixed set are not checked against the conversation.
bool exempt_from_grounding(const TextChat& chat, std::string_view call, std::string_view key) {
    const auto tool = std::find_if(chat.active_tools.begin(), chat.active_tools.end(),
                                   [&](const ToolDeclaration& d) { return d.name == call; });
    // A tool or key the schema does not declare gets no exemption, so its values are checked like
    // free ones.
    if (tool == chat.active_tools.end()) return false;
    for (const ArgumentSchema& property : tool->schema.properties) {
        if (property.name != key) continue;
        return property.grounded || property.kind == SchemaKind::enumeration || !property.string_values.empty();
    }
    return false;
}

// State of one walk over a call list. The chat is held by reference and must outlive the scan; the
// log is normalised once up front because each string value is searched in it.
struct GroundingScan {
    const TextChat& chat;
    std::string log;  // the conversation, normalised
    bool non_english = false;
    std::vector<std::string> found;
};

// The members of one call's arguments object, "{" already passed; false when the scan must end.
bool scan_arguments(GroundingScan& scan, TokenCursor& cursor, const std::string& call) {
    for (;;) {
        std::string key;
        // A closed object lets the caller go on with its next member, while an early end travels
        // up as false and stops the outer loops as well. Entries found before that stay in
        // scan.found.
        if (const MemberStep step = next_member(cursor, key); step != MemberStep::member) {
            return step == MemberStep::closed;
        }
        // The text can end right after the colon, and next_member still reports a member then, so
        // the bound is checked before the first character is read.
        if (cursor.position >= cursor.text.size()) return false;
        const char first = cursor.text[cursor.position];
        std::string value;
        bool number = false;
        if (first == '"') {
            if (!scan_quoted_string(cursor, value)) return false;
        } else if (first == '-' || (first >= '0' && first <= '9')) {
            number = true;
            const size_t start = cursor.position;
            // Takes the longest run of number characters without judging its form: from 15} it
            // takes 15 and stops at the brace.
            while (cursor.position < cursor.text.size() &&
                   std::string_view("0123456789+-.eE").find(cursor.text[cursor.position]) != std::string_view::npos) {
                ++cursor.position;
            }
            value.assign(cursor.text.substr(start, cursor.position - start));
        } else {
            // Values that are neither strings nor numbers, such as true or a nested list, are
            // passed over unchecked.
            if (!scan_json_token(cursor)) return false;
            continue;
        }
        // Asked only after the value has been read, so that skipping it leaves the cursor at the
        // next member.
        if (exempt_from_grounding(scan.chat, call, key)) continue;
        bool ungrounded = false;
        if (number) {
            ungrounded = !is_value_grounded(scan.log, value);
        } else {
            // The date test takes a parsed member, so one is put together from the scanned key and
            // value.
            JsonMember member;
            member.key = key;
            member.value.kind = JsonKind::string;
            member.value.text = value;
            // Strings of a non-English turn and ISO dates are not judged. Numbers took the branch
            // above and are checked in either case.
            if (scan.non_english || is_iso_date_or_datetime(member, value)) continue;
            const std::string normal = normalize_for_matching(value);
            // Both sides are normalised, so the value "pasta timer" is found in a log that says
            // "Pasta-Timer". A value of fewer than three bytes after normalising, such as "ab", is
            // not reported.
            ungrounded = normal.size() >= 3 && scan.log.find(normal) == std::string::npos;
        }
        // One entry per value, not per key: two calls that each miss on label give set_timer.label
        // twice.
        if (ungrounded) scan.found.push_back(call + "." + key);
    }
}

// One call object, "{" already passed; false when the scan must end.
bool scan_call(GroundingScan& scan, TokenCursor& cursor) {
    std::string name;
    for (;;) {
        std::string key;
        if (const MemberStep step = next_member(cursor, key); step != MemberStep::member) {
            return step == MemberStep::closed;
        }
        if (key == "name") {
            if (!scan_quoted_string(cursor, name)) return false;
        } else if (key == "arguments" && !name.empty() && at(cursor, '{')) {
            ++cursor.position;
            if (!scan_arguments(scan, cursor, name)) return false;
        } else if (!scan_json_token(cursor)) {
            return false;
        }
    }
}

// The weakest call token decides when there are call tokens with probabilities. Otherwise it is
// the geometric mean of the scored tokens: a log sum of 2 * ln 0.5 over two tokens gives 0.5. With
// nothing scored it is 0, which counts as low.
double token_probability_floor(const TurnState& turn) {
    if (!turn.call_token_probabilities.empty()) {
        return *std::min_element(turn.call_token_probabilities.begin(), turn.call_token_probabilities.end());
    }
    if (turn.scored_token_count >= 1) {
        return std::exp(turn.log_probability_sum / turn.scored_token_count);
    }
    return 0.0;
}

// The answer-confidence probe's score of the conversation with the answer in it; -1 without one.
double confidence_probe_score(TextModel& model) {
    if (!model.single_score_set.present()) return -1.0;
    // When the probe is active and has a position in the sequence, its stored state is projected
    // directly. Otherwise the prefix and conversation tokens are joined and scored by
    // call_confidence_score.
    if (model.single_score_probe && model.probes_active && model.probe_position != 0) {
        const std::vector<float> values = embedding_project(model, *model.single_score_probe, model.single_score_set);
        if (values.empty()) return -1.0;
        // The logistic function maps the raw score into 0 to 1; a raw score of 0 becomes 0.5.
        return 1.0 / (1.0 + std::exp(-static_cast<double>(values[0])));
    }
    std::vector<int32_t> tokens = model.prefix_tokens;
    tokens.insert(tokens.end(), model.conversation_tokens.begin(), model.conversation_tokens.end());
    return call_confidence_score(model, tokens, model.prefix_token_count + model.tool_block_token_count);
}

// A time of zero gives a rate of 0 instead of an infinity, which JSON cannot hold.
double rate(double count, double seconds) { return seconds > 0 ? count / seconds : 0.0; }

}  // namespace

double peak_ram_mebibytes() {
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0) return 0.0;
    // Linux reports the maximum resident set in KiB.
    return static_cast<double>(usage.ru_maxrss) * 1024.0 / 1048576.0;
}

// This layout is narrower than that of completion_answer: it has no error_code, reason or
// validation member.
std::string empty_call_answer(double prefill_tps) {
    std::string answer =
        "{\"type\":\"call\",\"success\":true,\"error\":null,\"function_calls\":[],\"suppressed_calls\":[],"
        "\"reasoning\":\"no tools declared, returning the empty call\",\"confidence\":1.0000";
    answer += format_numbers(",\"prefill_tps\":%.1f", prefill_tps);
    answer += ",\"decode_tps\":0.0";
    answer += format_numbers(",\"peak_ram_mb\":%.1f", peak_ram_mebibytes());
    answer += "}";
    return answer;
}

std::expected<void, TextRunError> close_empty_call_turn(TextModel& model) {
    std::vector<int32_t> tokens{kCallStartToken};
    const std::vector<int32_t> list = tokenizer_encode(model.vocabulary, "[]", false);
    tokens.insert(tokens.end(), list.begin(), list.end());
    tokens.push_back(kCallEndToken);
    tokens.push_back(kTurnEndToken);
    const auto n = static_cast<int32_t>(tokens.size());
    // Room for the whole closing sequence, the list's tokens plus three markers, is made before
    // the run. The conversation and the cached count are advanced here only after the run
    // succeeded, so a failure does not record tokens that were not run.
    if (auto room = context_make_room(model, n); !room) return room;
    if (auto ran = model_sync_tokens(model, tokens, model.cached_token_count, nullptr, 0); !ran) {
        return std::unexpected(ran.error());
    }
    model.conversation_tokens.insert(model.conversation_tokens.end(), tokens.begin(), tokens.end());
    model.cached_token_count += n;
    return {};
}

std::vector<std::string> ungrounded_values(std::string_view call_text, const TextChat& chat) {
    GroundingScan scan{chat, normalize_for_matching(chat.conversation_log), looks_non_english(chat.last_turn_text), {}};
    TokenCursor cursor{call_text, 0};
    // The list has to start at the first byte; an object, an empty text or leading white space
    // gives no entries.
    if (!at(cursor, '[')) return {};
    ++cursor.position;
    for (;;) {
        skip_space(cursor);
        if (cursor.position >= call_text.size() || at(cursor, ']')) break;
        if (at(cursor, ',')) {
            ++cursor.position;
        } else if (at(cursor, '{')) {
            ++cursor.position;
            // A call that cannot be read to its end stops the scan, but what was found so far is
            // still returned. Elements that are no objects, such as a bare 7, are skipped below.
            if (!scan_call(scan, cursor)) break;
        } else if (!scan_json_token(cursor)) {
            break;
        }
    }
    return std::move(scan.found);
}

std::string completion_answer(TextModel& model, TextChat& chat, const TurnState& turn, size_t turn_token_count) {
    std::string calls = trim_ascii_whitespace(tokenizer_decode(model.vocabulary, turn.call_tokens));
    // An answer whose budget ran out inside the call list keeps the calls it finished when they form a list.
    bool truncated = false;
    if (turn.in_call) {
        const std::vector<std::string>& emitted = turn.grammar.emitted_calls;
        // No finished call means there is nothing to keep, so the loop is not entered and the turn
        // counts as truncated.
        truncated = emitted.empty();
        std::string list = "[";
        for (size_t i = 0; i < emitted.size() && !truncated; ++i) {
            // Each entry is a name, a bar and the arguments: set_timer|{"minutes":15} becomes
            // {"name":"set_timer","arguments":{"minutes":15}}. The split is at the first bar, so
            // bars inside the arguments survive.
            const size_t bar = emitted[i].find('|');
            if (bar == std::string::npos) {
                truncated = true;
                break;
            }
            if (i != 0) list += ",";
            list += "{\"name\":\"" + emitted[i].substr(0, bar) + "\",\"arguments\":" + emitted[i].substr(bar + 1) + "}";
        }
        list += "]";
        // The rebuilt list replaces the partial text only if it reads as one JSON value; then the
        // turn is handled like one that closed its list itself.
        if (!truncated && json_scan_is_one_value(list)) {
            calls = std::move(list);
        } else {
            truncated = true;
        }
    }
    // A turn without call tokens has an empty call text, which is not malformed, so a free reply
    // stays valid.
    const bool malformed = !truncated && !turn.call_tokens.empty() && !json_scan_is_one_value(calls);
    const bool valid = !truncated && !malformed;
    bool has_calls = valid && !turn.call_tokens.empty() && calls != "[]";
    bool doubtful = false;
    bool refused = false;
    // The flag still holds what the previous answer left: a turn that carries a tool result keeps
    // its calls as decoded.
    if (has_calls && !chat.awaiting_tool_result) {
        ValidationRequest request;
        request.user_text = chat.last_turn_text;
        request.system_text = chat.system_text;
        request.history_text = chat.conversation_log;
        request.tools_json = chat.tools_json;
        request.declarations = &chat.active_tools;
        request.tool_views = &chat.tool_views;
        request.checks_enabled = chat.checks_enabled;
        calls = validate_tool_calls(calls, request, doubtful, refused);
        // Validation can return a different list, so this is worked out again; a list that comes
        // back as [] counts as no calls and gets no validation member.
        has_calls = !turn.call_tokens.empty() && calls != "[]";
    }

    std::string reasoning = trim_ascii_whitespace(tokenizer_decode(model.vocabulary, turn.reasoning_tokens));
    // A free reply has neither reasoning nor calls, and its text is then reported as the
    // reasoning.
    if (reasoning.empty() && turn.call_tokens.empty()) {
        reasoning = trim_ascii_whitespace(tokenizer_decode(model.vocabulary, turn.text_tokens));
    }

    double confidence = token_probability_floor(turn);
    // The lower of the two figures counts. The -1 of a missing score fails this test, and so does
    // NaN, so both leave the token figure as it is.
    if (const double q = confidence_probe_score(model); q >= 0) confidence = std::min(confidence, q);

    const double decode_seconds = std::chrono::duration<double>(turn.decode_end - turn.decode_start).count();
    const double prefill_tps = rate(static_cast<double>(turn_token_count), turn.prefill_seconds);
    const double decode_tps = rate(turn.tokens_generated, decode_seconds);

    std::string validation;
    if (has_calls) {
        std::vector<std::string> ungrounded;
        bool negation = false;
        if (chat.checks_enabled) {
            // The scan gets the calls before their names are restored, because the exemption looks
            // tools up by their name in active_tools. With checks off the member is still written,
            // with an empty list and false.
            ungrounded = ungrounded_values(calls, chat);
            negation = has_genuine_negation(chat.last_turn_text);
        }
        validation = ",\"validation\":{\"ungrounded\":[";
        for (size_t i = 0; i < ungrounded.size(); ++i) {
            if (i != 0) validation += ",";
            validation += "\"" + json_escape_string(ungrounded[i]) + "\"";
        }
        validation += std::string("],\"negation\":") + (negation ? "true" : "false") + "}";
    }

    const bool low = !(confidence >= 0.1);  // NaN counts as low
    // Without triggered tools, low or doubtful suppresses the calls, so 0.09 does and 0.1 does
    // not. With triggered tools neither matters and only a refusal by the validation suppresses
    // them.
    const bool suppressed = has_calls && (turn.triggered_tools.empty() ? (low || doubtful) : refused);
    const std::string declared = restore_tool_call_names(calls, chat.tool_name_maps);

    // A call list that was started makes the answer a call, even when it was cut off or cannot be
    // read.
    const bool call_section = !turn.call_tokens.empty() || turn.in_call || turn.call_done;
    std::string answer = std::string("{\"type\":\"") + (call_section ? "call" : "respond") + "\"";
    if (valid) {
        answer += ",\"success\":true,\"error\":null,\"error_code\":null,\"reason\":null";
    } else if (truncated) {
        // Which of the two ended the list, and after how many of the turn's tokens: a list that could not go on
        // long before the budget ran out is a fault of the model or its tools, not of the budget.
        answer +=
            ",\"success\":false,\"error\":\"" + std::string(turn.call_stalled ? kStalledMessage : kTruncatedMessage);
        // Goes inside the error string, which is still open here and is closed by the next append.
        answer += format_numbers(" (%d of %d tokens)", turn.tokens_generated, turn.budget);
        answer += "\",\"error_code\":\"truncated\",\"reason\":\"runtime_failure\"";
    } else {
        // The raw call text holds quotes of its own, so it is escaped before it goes into the
        // error string.
        answer += ",\"success\":false,\"error\":\"" + json_escape_string("malformed function_calls JSON: " + calls) +
                  "\",\"error_code\":\"malformed\",\"reason\":\"runtime_failure\"";
    }
    // The calls land in exactly one of the two lists and the other is written as [].
    answer += ",\"function_calls\":" + (has_calls && !suppressed ? declared : std::string("[]"));
    answer += ",\"suppressed_calls\":" + (suppressed ? declared : std::string("[]"));
    answer +=
        ",\"reasoning\":" + (reasoning.empty() ? std::string("null") : "\"" + json_escape_string(reasoning) + "\"");
    // A confidence that is no number would break the JSON; it is written as none at all.
    answer += format_numbers(",\"confidence\":%.4f", std::isfinite(confidence) ? confidence : 0.0);
    answer += format_numbers(",\"prefill_tps\":%.1f", prefill_tps);
    answer += format_numbers(",\"decode_tps\":%.1f", decode_tps);
    answer += format_numbers(",\"peak_ram_mb\":%.1f", peak_ram_mebibytes());
    // Brings its own leading comma, or is empty when there are no calls.
    answer += validation;
    answer += "}";
    // Set last, because the validation above needed the old value. Only calls that were really
    // returned make the next turn's text a tool result.
    chat.awaiting_tool_result = has_calls && !suppressed;
    return answer;
}

void copy_answer(std::string_view answer, char* out, int64_t out_len) {
    if (out == nullptr || out_len < 1) return;
    // One byte is kept for the closing zero, so a length of 8 copies at most 7 bytes. A longer
    // answer is cut wherever that falls, and the cut text is then no complete JSON.
    const size_t n = std::min(answer.size(), static_cast<size_t>(out_len - 1));
    std::memcpy(out, answer.data(), n);
    out[n] = '\0';
}

}  // namespace tessary::engine
