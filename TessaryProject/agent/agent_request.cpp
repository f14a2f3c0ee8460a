/*
 * Turns one frame of bytes into a checked request, or into an error with a code and a sentence.
 * readAgentRequest bounds and parses the frame, takes out the method and params, and then hands
 * both to check_options, which looks the method up in a constant table of rules. The table check
 * calls readPaging for its verdict alone, so params come out as they were sent and a method reads
 * its own values from them. The two require functions are not called on this path, so a request
 * that passes here may still lack a valid revision or operation id. No state is kept between
 * calls.
 */
#include "TessaryProject/agent/agent_request.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "TessaryProject/agent/client/agent_connection.hpp"
#include "base/try.hpp"
#include "base/utf8.hpp"

namespace tessary::agent {
using platform::JsonValue;
using project::Result;
using project::StoreError;

namespace {

StoreError invalid_request(std::string message) { return {"invalid_request", std::move(message)}; }

StoreError invalid_envelope() { return invalid_request("Supply a JSON object with method and params."); }

// What a method may be given in its params; `any` leaves the checking to the method itself.
struct OptionRule {
    std::string_view method;
    bool any = false;
    // Read only when `any` is false; left empty then, as for "signals", it refuses every key.
    std::initializer_list<std::string_view> allowed = {};
    bool paging = false;                                    // query, offset and limit follow the paging rules
    bool searchWords = false;                               // the query must hold a search word
    std::initializer_list<std::string_view> booleans = {};  // keys that, when present, must be true or false
    std::string_view booleanMessage = {};                   // the refusal of a non-Boolean; {key} when empty
};

// A method with no row here passes check_options with no look at its params, so a new method needs
// a row for its options to be checked.
const OptionRule kOptionRules[] = {
    {.method = "library", .allowed = {"query", "offset", "limit"}, .paging = true},
    {.method = "signals", .allowed = {}},
    {.method = "agent", .allowed = {"request"}},
    {.method = "search",
     .allowed = {"query", "limit", "shows"},
     .paging = true,
     .searchWords = true,
     .booleans = {"shows"},
     .booleanMessage = "Search shows must be a Boolean."},
    {.method = "analyze",
     .allowed = {"projectId", "expectedRevision", "assetId", "wait", "query", "offset", "limit"},
     .paging = true,
     .booleans = {"wait"},
     .booleanMessage = "Analysis wait must be a Boolean."},
    {.method = "link_prepared", .allowed = {"projectId", "expectedRevision", "assetId", "preparedAssetId"}},
    {.method = "import", .any = true, .booleans = {"library", "wait"}},
    {.method = "inspect", .any = true, .booleans = {"renderPlan"}, .booleanMessage = "Render plan must be a Boolean."},
    {.method = "check", .any = true, .booleans = {"renderPlan"}, .booleanMessage = "Render plan must be a Boolean."},
    {.method = "apply", .any = true, .booleans = {"renderPlan"}, .booleanMessage = "Render plan must be a Boolean."},
};

// Whether the text holds a letter or a number, the makings of one search word.
bool has_search_word(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        // An ill-formed part is stepped over, not refused: "?! 7" passes on its digit, while "?!"
        // reaches the end and fails.
        const utf8::Step step = utf8::next(text, at);
        at += step.length;
        if (step.valid && (U_GET_GC_MASK(static_cast<UChar32>(step.scalar)) & (U_GC_L_MASK | U_GC_N_MASK)) != 0)
            return true;
    }
    return false;
}

Result<void> check_options(std::string_view method, const JsonValue::Object& params) {
    const auto rule = std::ranges::find(kOptionRules, method, &OptionRule::method);
    if (rule == std::end(kOptionRules)) return {};
    if (!rule->any) {
        // Unknown keys are refused before any value is looked at. "search" does not list "offset",
        // so even a valid offset stops here and never reaches the paging rules.
        for (const auto& [key, value] : params)
            if (std::ranges::find(rule->allowed, std::string_view(key)) == rule->allowed.end())
                return std::unexpected(invalid_request("An option does not apply to this command."));
    }
    if (rule->paging) {
        const Paging paging = TRY(readPaging(params));
        // A missing query leaves paging.query empty, so a search without one is refused here too.
        if (rule->searchWords && !has_search_word(paging.query))
            return std::unexpected(StoreError{"invalid_query", "Supply search text with at least one word."});
    }
    // Keys are tried in the rule's order and the first bad one is reported: an "import" whose
    // "wait" is 1 gets "Import wait must be a Boolean."
    for (const std::string_view key : rule->booleans) {
        const auto found = params.find(key);
        if (found == params.end() || found->second.is_bool()) continue;
        return std::unexpected(invalid_request(rule->booleanMessage.empty()
                                                   ? "Import " + std::string(key) + " must be a Boolean."
                                                   : std::string(rule->booleanMessage)));
    }
    return {};
}

}  // namespace

Result<AgentRequest> readAgentRequest(std::string_view frame) {
    // Checked before parsing, so an oversized frame costs no parse.
    if (frame.size() > kMaxMessageBytes) return std::unexpected(invalid_envelope());
    auto parsed = platform::parse_json(frame);
    if (!parsed) return std::unexpected(StoreError{"operation_failed", parsed.error().message});
    // The reader takes only an object or an array at the top; a bare value is the reader's own refusal.
    if (!parsed->is_object() && !parsed->is_array())
        return std::unexpected(
            StoreError{"operation_failed", "JSON text does not parse: the top level must be an object or an array."});
    const JsonValue* method = parsed->find("method");
    if (!method || !method->is_string()) return std::unexpected(invalid_envelope());
    AgentRequest request{method->as_string(), {}};
    // Without "params" the request keeps an empty object, which the option check below still sees.
    if (const JsonValue* given = parsed->find("params")) {
        if (!given->is_object()) return std::unexpected(invalid_request("Supply params as a JSON object."));
        request.params = given->as_object();
    }
    TRY_VOID(check_options(request.method, request.params));
    return request;
}

Result<std::uint64_t> requireExpectedRevision(const JsonValue::Object& params) {
    constexpr double kLargestSafeInteger = 9'007'199'254'740'991.0;
    const auto found = params.find("expectedRevision");
    if (found != params.end() && found->second.is_number()) {
        const double value = found->second.as_number();
        // The range is tested before the cast, because converting a double that does not fit the
        // integer type is undefined. NaN fails the comparisons, and 2.5 fails the rounding test.
        // Beyond 2^53 - 1 neighbouring integers can share one double, so a revision could match
        // the wrong number.
        if (value >= 0 && value <= kLargestSafeInteger && value == std::round(value))
            return static_cast<std::uint64_t>(value);
    }
    return std::unexpected(invalid_request("A safe integer expectedRevision is required."));
}

Result<std::string> requireOperationID(const JsonValue::Object& params) {
    const auto refused = [] {
        return std::unexpected(invalid_request("A bounded operationId is required for mutations."));
    };
    const auto found = params.find("operationId");
    if (found == params.end() || !found->second.is_string()) return refused();
    const std::string& id = found->second.as_string();
    // The size counts bytes, not characters: 64 characters of four bytes each fill the limit.
    if (id.empty() || id.size() > 256) return refused();
    // An ill-formed part counts as a control character: the id must be text.
    for (std::size_t at = 0; at < id.size();) {
        const utf8::Step step = utf8::next(id, at);
        at += step.length;
        const int category = step.valid ? int{u_charType(static_cast<UChar32>(step.scalar))} : int{U_CONTROL_CHAR};
        // Format characters are invisible, such as the zero-width joiner U+200D; with them, two
        // ids could look alike and still differ.
        if (category == U_CONTROL_CHAR || category == U_FORMAT_CHAR) return refused();
    }
    return id;
}

Result<Paging> readPaging(const JsonValue::Object& params) {
    constexpr double kLargestSafeInteger = 9'007'199'254'740'991.0;
    Paging paging;
    // An empty or absent query is accepted here; has_search_word makes the stricter demand for
    // "search".
    if (const auto query = params.find("query"); query != params.end()) {
        if (!query->second.is_string())
            return std::unexpected(StoreError{"invalid_query", "Search text must be a string."});
        if (query->second.as_string().size() > 4096)
            return std::unexpected(StoreError{"invalid_query", "Search text must fit within 4 KiB."});
        paging.query = query->second.as_string();
    }
    // True means the key is absent or its value is good. An absent key leaves `into` untouched, so
    // the defaults of Paging stand: offset 0 and limit 20.
    const auto whole = [&](std::string_view key, double lowest, double highest, std::uint64_t& into) {
        const auto found = params.find(key);
        if (found == params.end()) return true;
        if (!found->second.is_number()) return false;
        const double value = found->second.as_number();
        // Everything is tested before the cast below, which is defined only for values that fit.
        if (!std::isfinite(value) || value != std::round(value) || value < lowest || value > highest) return false;
        into = static_cast<std::uint64_t>(value);
        return true;
    };
    // A limit of 0 or 129 is refused, not clamped.
    if (!whole("offset", 0, kLargestSafeInteger, paging.offset) || !whole("limit", 1, 128, paging.limit))
        return std::unexpected(StoreError{"invalid_query", "Supply a nonnegative offset and a limit from 1 to 128."});
    return paging;
}

}  // namespace tessary::agent
