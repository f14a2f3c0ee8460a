#include "TessaryProject/agent/agent_session.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <optional>

#include "TessaryProject/agent/agent_connection.hpp"
#include "base/try.hpp"

namespace tessary::agent {
using platform::JsonStyle;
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
    std::initializer_list<std::string_view> allowed = {};
    std::initializer_list<std::string_view> booleans = {};  // keys that, when present, must be true or false
    std::string_view booleanMessage = {};                   // the refusal of a non-Boolean; {key} when empty
};

const OptionRule kOptionRules[] = {
    {.method = "library", .allowed = {"query", "offset", "limit"}},
    {.method = "signals", .allowed = {}},
    {.method = "search",
     .allowed = {"query", "limit", "shows"},
     .booleans = {"shows"},
     .booleanMessage = "Search shows must be a Boolean."},
    {.method = "analyze",
     .allowed = {"projectId", "expectedRevision", "assetId", "wait", "query", "offset", "limit"},
     .booleans = {"wait"},
     .booleanMessage = "Analysis wait must be a Boolean."},
    {.method = "link_prepared", .allowed = {"projectId", "expectedRevision", "assetId", "preparedAssetId"}},
    {.method = "import", .any = true, .booleans = {"library", "wait"}},
};

// Every method an agent may call, and what each needs that this build may lack.
struct Method {
    std::string_view name;
    std::string_view lacking;  // the service this build has not got yet
};

constexpr std::array kMethods = {
    Method{"inspect", "the project snapshot service"},
    Method{"library", "the source library"},
    Method{"search", "library search"},
    Method{"signals", "the source library"},
    Method{"analyze", "the source library"},
    Method{"link_prepared", "the source library"},
    Method{"check", "the project edit service"},
    Method{"apply", "the project edit service"},
    Method{"import", "the import coordinator"},
    Method{"collect", "the import coordinator"},
    Method{"transcribe", "the import coordinator"},
    Method{"export", "the exporter"},
    Method{"preview", "the previewer"},
};

Result<void> check_options(std::string_view method, const JsonValue::Object& params) {
    const auto rule = std::ranges::find(kOptionRules, method, &OptionRule::method);
    if (rule == std::end(kOptionRules)) return {};
    if (!rule->any) {
        for (const auto& [key, value] : params)
            if (std::ranges::find(rule->allowed, std::string_view(key)) == rule->allowed.end())
                return std::unexpected(invalid_request("An option does not apply to this command."));
    }
    for (const std::string_view key : rule->booleans) {
        const auto found = params.find(key);
        if (found == params.end() || found->second.is_bool()) continue;
        return std::unexpected(invalid_request(rule->booleanMessage.empty()
                                                   ? "Import " + std::string(key) + " must be a Boolean."
                                                   : std::string(rule->booleanMessage)));
    }
    return {};
}

Result<std::string> dispatch(std::string_view request, const std::stop_token& stop) {
    if (stop.stop_requested()) return std::unexpected(cancelledError());
    if (request.size() > kMaxMessageBytes) return std::unexpected(invalid_envelope());
    auto parsed = platform::parse_json(request);
    if (!parsed) return std::unexpected(StoreError{"operation_failed", parsed.error().message});
    // The reader takes only an object or an array at the top; a bare value is the reader's own refusal.
    if (!parsed->is_object() && !parsed->is_array())
        return std::unexpected(
            StoreError{"operation_failed", "JSON text does not parse: the top level must be an object or an array."});
    const JsonValue* method = parsed->find("method");
    if (!method || !method->is_string()) return std::unexpected(invalid_envelope());
    JsonValue::Object params;
    if (const JsonValue* given = parsed->find("params")) {
        if (!given->is_object()) return std::unexpected(invalid_request("Supply params as a JSON object."));
        params = given->as_object();
    }
    TRY_VOID(check_options(method->as_string(), params));
    // FIXME: when the project session is wired in, adopt an outside edit of project.json here (every method but
    // "check" and "preview"), before the method runs.
    const auto known = std::ranges::find(kMethods, std::string_view(method->as_string()), &Method::name);
    if (known == kMethods.end())
        return std::unexpected(StoreError{"unknown_method", "Unknown agent method: " + method->as_string() + "."});
    return std::unexpected(StoreError{"operation_failed", "This build of Tessary lacks " + std::string(known->lacking) +
                                                              ", so it cannot run " + method->as_string() + "."});
}

}  // namespace

std::string agentError(const StoreError& error) {
    JsonValue::Object inner{{"code", error.code}, {"message", error.message}};
    const JsonValue envelope(JsonValue::Object{{"error", JsonValue(std::move(inner))}, {"ok", false}});
    auto text = platform::write_json(envelope, JsonStyle::compact);
    return text ? std::move(*text) : std::string();
}

std::string agentReply(const JsonValue& value) {
    auto text = platform::write_json(JsonValue(JsonValue::Object{{"ok", true}, {"value", value}}), JsonStyle::compact);
    if (!text) return agentError(StoreError{"operation_failed", text.error().message});
    return std::move(*text);
}

Result<std::uint64_t> requireExpectedRevision(const JsonValue::Object& params) {
    constexpr double kLargestSafeInteger = 9'007'199'254'740'991.0;
    const auto found = params.find("expectedRevision");
    if (found != params.end() && found->second.is_number()) {
        const double value = found->second.as_number();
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
    if (id.empty() || id.size() > 256) return refused();
    for (std::int32_t at = 0; at < static_cast<std::int32_t>(id.size());) {
        UChar32 scalar = 0;
        U8_NEXT(id.data(), at, static_cast<std::int32_t>(id.size()), scalar);
        const int category = scalar < 0 ? int{U_CONTROL_CHAR} : int{u_charType(scalar)};
        if (category == U_CONTROL_CHAR || category == U_FORMAT_CHAR) return refused();
    }
    return id;
}

std::string AgentSession::handle(std::string_view request, std::stop_token stop) const {
    auto reply = dispatch(request, stop);
    return reply ? std::move(*reply) : agentError(reply.error());
}

}  // namespace tessary::agent
