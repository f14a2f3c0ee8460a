// A stand-in edit core for the store's tests. It speaks the edit core's C interface over a small but real
// document model: a request is checked against the session's project id and revision, its commands change the
// document, a change raises the revision by one and a request that changes nothing keeps it. Commands:
//   {"type":"set_title","title":s}            {"type":"set_schema","schemaVersion":n}
//   {"type":"adopt_external","project":doc}   {"type":"pad_title","bytes":n} (appends n letters to the title)
//   {"type":"register_asset","asset":a} (adds, or replaces the asset of that id)
//   {"type":"set_content_hash","assetId":id,"contentHash":h}   {"type":"relink_asset","assetId":id,"locator":l}
// A document whose schemaVersion is above 6 is refused, as the real core refuses a newer schema.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "platform/json/json_value.hpp"

// C linkage keeps the plain function names, so they can be looked up by name in the loaded
// library; default visibility exports them even in a build that hides symbols.
#define EXPORT extern "C" __attribute__((visibility("default")))

using tessary::platform::JsonValue;

struct TessarySession {
    JsonValue project;
    // Counts the requests that changed the document. It only decides canUndo, and a clone carries
    // it along.
    int history = 0;
};

namespace {

// Set only when creating a session fails, and kept per thread, so the caller must ask for it on
// the thread that made the failed call.
thread_local std::string last_error;

// Copies the text with its closing zero into malloc memory, which the caller owns and hands back
// through tessary_buffer_free.
char* give(const std::string& text) {
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// The stand-in only prints trees it built from parsed text and whole numbers, which always print.
std::string text_of(const JsonValue& value) {
    return tessary::platform::write_json(value, tessary::platform::JsonStyle::compact).value_or("");
}

std::string failure(const std::string& code, const std::string& message) {
    return text_of(
        JsonValue::Object{{"ok", false}, {"error", JsonValue::Object{{"code", code}, {"message", message}}}});
}

// The member under key, or null when the value is not an object or has no such key.
JsonValue member(const JsonValue& object, std::string_view key) {
    const JsonValue* found = object.find(key);
    return found == nullptr ? JsonValue() : *found;
}

// A missing member and one that is not a string both give an empty string, so set_title without a
// title clears the title.
std::string string_member(const JsonValue& object, std::string_view key) {
    const JsonValue* found = object.find(key);
    return found != nullptr && found->is_string() ? found->as_string() : std::string();
}

JsonValue untitled() {
    std::random_device device;
    // Two random draws make it very unlikely that two new projects share an id, which the project
    // check in apply relies on.
    const std::string id = "p" + std::to_string(device()) + std::to_string(device());
    JsonValue project = tessary::platform::parse_json(
                            R"({"assets":[],"captionOverrides":[],"captionSettings":{"enabled":true,"fontSize":64.0,
        "maxWidth":0.8,"x":0.5,"y":0.8},"corrections":[],"main":[],"output":{"audioSampleRate":48000,"fps":30,
        "height":1920,"width":1080},"overlays":[],"revision":0,"schemaVersion":6,"title":"Untitled","transcripts":[]})")
                            .value();
    project.as_object()["id"] = id;
    return project;
}

// Gives the reason a document cannot be used, or null when it can. Both ways in, a new session and
// adopt_external, pass through here, so later code can count on a string id and an unsigned
// revision.
const char* refusal(const JsonValue& project) {
    const JsonValue* id = project.find("id");
    if (id == nullptr || !id->is_string()) return "The project has no id.";
    const JsonValue* schema = project.find("schemaVersion");
    if (schema == nullptr || !schema->is_integer()) return "The project has no schema version.";
    if (schema->is_unsigned() && schema->as_uint64() > 6)
        return "This project was saved by a newer version of Tessary.";
    const JsonValue* revision = project.find("revision");
    if (revision == nullptr || !revision->is_unsigned()) return "The project has no revision.";
    return nullptr;
}

std::string snapshot(const TessarySession& session) {
    JsonValue plan = tessary::platform::parse_json(
                         R"({"assets":[],"captions":[],"clips":[],"duration":{"timescale":1,"value":0},"elements":[],
        "output":{"audioSampleRate":48000,"fps":30,"height":1920,"width":1080},"overlays":[],"sentences":[],
        "spans":[],"texts":[],"words":[]})")
                         .value();
    // Only the revision follows the project. The rest of the plan is fixed, so its lists stay
    // empty whatever assets are registered.
    plan.as_object()["revision"] = member(session.project, "revision");
    JsonValue value = JsonValue::Object{{"canRedo", false},
                                        {"canUndo", session.history > 0},
                                        {"project", session.project},
                                        {"renderPlan", std::move(plan)}};
    return text_of(JsonValue::Object{{"ok", true}, {"value", std::move(value)}});
}

std::string apply(TessarySession& session, const char* text) {
    auto parsed = tessary::platform::parse_json(text);
    if (!parsed || !parsed->is_object()) return failure("invalid_request", "The request is not JSON.");
    const JsonValue& request = *parsed;
    // A request without a projectId gives null here, which never equals the session's string id,
    // so it is refused.
    if (member(request, "projectId") != member(session.project, "id"))
        return failure("project_mismatch", "The request is for another project.");
    if (member(request, "expectedRevision") != member(session.project, "revision"))
        return failure("stale_revision", "The project changed; reload and try again.");
    // Commands work on a copy, so when a later command fails, the earlier ones of that request
    // leave no trace in the session.
    JsonValue next = session.project;
    const JsonValue commands = member(request, "commands");
    // A request whose commands are missing or not an array runs none and gets the unchanged
    // snapshot.
    for (const JsonValue& command : commands.is_array() ? commands.as_array() : JsonValue::Array{}) {
        const std::string type = string_member(command, "type");
        if (type == "set_title") {
            next.as_object()["title"] = string_member(command, "title");
        } else if (type == "set_schema") {
            const JsonValue* schema = command.find("schemaVersion");
            // The number is not checked here, so a session can hold schema 7, which
            // tessary_session_new would refuse if given that document.
            next.as_object()["schemaVersion"] = schema != nullptr && schema->is_integer() ? *schema : JsonValue(6);
        } else if (type == "pad_title") {
            const JsonValue* bytes = command.find("bytes");
            const std::size_t count = bytes != nullptr && bytes->is_unsigned() ? bytes->as_uint64() : 0;
            next.as_object()["title"] = string_member(next, "title") + std::string(count, 'x');
        } else if (type == "register_asset") {
            const JsonValue asset = member(command, "asset");
            JsonValue::Array& assets = next.as_object()["assets"].as_array();
            auto same = std::find_if(assets.begin(), assets.end(),
                                     [&](const JsonValue& a) { return member(a, "id") == member(asset, "id"); });
            // Replacing in place keeps the asset's position in the list.
            if (same != assets.end())
                *same = asset;
            else
                assets.push_back(asset);
        } else if (type == "set_content_hash" || type == "relink_asset") {
            // An assetId that matches nothing is no error: the document stays equal and so does
            // its revision.
            for (JsonValue& asset : next.as_object()["assets"].as_array()) {
                if (member(asset, "id") != member(command, "assetId")) continue;
                if (type == "set_content_hash")
                    asset.as_object()["contentHash"] = string_member(command, "contentHash");
                else
                    asset.as_object()["locator"] = member(command, "locator");
            }
        } else if (type == "adopt_external") {
            JsonValue adopted = member(command, "project");
            if (const char* why = refusal(adopted)) return failure("invalid_project", why);
            // The adopted document takes the session's revision in place of its own: one saved at
            // 40, adopted by a session at 7, ends at 8. Without this, a mere difference in
            // revision would count as a change below. Its id is kept, so later requests must name
            // the new id.
            adopted.as_object()["revision"] = member(session.project, "revision");
            next = std::move(adopted);
        } else {
            return failure("unknown_command", "Unknown command.");
        }
    }
    // Only the net result counts: setting a title and setting it back within one request changes
    // nothing.
    if (next == session.project) return snapshot(session);  // nothing changed: the revision stays
    // One step per request, however many commands it holds: three edits at revision 4 give 5.
    next.as_object()["revision"] = member(session.project, "revision").as_uint64() + 1;
    session.project = std::move(next);
    ++session.history;
    return snapshot(session);
}

}  // namespace

EXPORT std::int32_t tessary_abi_version(void) { return 1; }

EXPORT TessarySession* tessary_session_new(const char* project_json) {
    last_error.clear();
    if (project_json == nullptr) return new TessarySession{untitled()};
    auto project = tessary::platform::parse_json(project_json);
    // The parse result is tested first, since refusal can only look at a document that parsed.
    if (const char* why = !project ? "The project is not JSON." : refusal(*project)) {
        last_error = failure("invalid_project", why);
        return nullptr;
    }
    return new TessarySession{std::move(*project)};
}

EXPORT void tessary_session_free(TessarySession* session) { delete session; }

EXPORT TessarySession* tessary_session_clone(const TessarySession* session) {
    // The copy shares nothing with the original session and must be freed on its own.
    return session == nullptr ? nullptr : new TessarySession(*session);
}

EXPORT char* tessary_snapshot(const TessarySession* session) { return give(snapshot(*session)); }

EXPORT char* tessary_apply(TessarySession* session, const char* request_json) {
    // A refused request is reported in the returned text, not through tessary_last_error.
    return give(apply(*session, request_json));
}

EXPORT char* tessary_agent(const TessarySession*, const char*) { return give(failure("unsupported", "No agent.")); }

EXPORT char* tessary_last_error(void) { return last_error.empty() ? nullptr : give(last_error); }

EXPORT void tessary_buffer_free(char* text) { std::free(text); }
