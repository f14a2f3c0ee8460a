// A stand-in edit core for the store's tests. It speaks the edit core's C interface over a small but real
// document model: a request is checked against the session's project id and revision, its commands change the
// document, a change raises the revision by one and a request that changes nothing keeps it. Commands:
//   {"type":"set_title","title":s}            {"type":"set_schema","schemaVersion":n}
//   {"type":"adopt_external","project":doc}   {"type":"pad_title","bytes":n} (appends n letters to the title)
//   {"type":"register_asset","asset":a} (adds, or replaces the asset of that id)
//   {"type":"set_content_hash","assetId":id,"contentHash":h}   {"type":"relink_asset","assetId":id,"locator":l}
// A document whose schemaVersion is above 6 is refused, as the real core refuses a newer schema.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#define EXPORT extern "C" __attribute__((visibility("default")))

using nlohmann::json;

struct TessarySession {
    json project;
    int history = 0;
};

namespace {

thread_local std::string last_error;

char* give(const std::string& text) {
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

std::string failure(const std::string& code, const std::string& message) {
    return json{{"ok", false}, {"error", {{"code", code}, {"message", message}}}}.dump();
}

json untitled() {
    std::random_device device;
    const std::string id = "p" + std::to_string(device()) + std::to_string(device());
    json project = json::parse(R"({"assets":[],"captionOverrides":[],"captionSettings":{"enabled":true,"fontSize":64.0,
        "maxWidth":0.8,"x":0.5,"y":0.8},"corrections":[],"main":[],"output":{"audioSampleRate":48000,"fps":30,
        "height":1920,"width":1080},"overlays":[],"revision":0,"schemaVersion":6,"title":"Untitled","transcripts":[]})");
    project["id"] = id;
    return project;
}

const char* refusal(const json& project) {
    if (!project.is_object() || !project.contains("id") || !project["id"].is_string()) return "The project has no id.";
    if (!project.contains("schemaVersion") || !project["schemaVersion"].is_number_integer())
        return "The project has no schema version.";
    if (project["schemaVersion"].get<std::int64_t>() > 6)
        return "This project was saved by a newer version of Tessary.";
    if (!project.contains("revision") || !project["revision"].is_number_unsigned())
        return "The project has no revision.";
    return nullptr;
}

std::string snapshot(const TessarySession& session) {
    json plan = json::parse(R"({"assets":[],"captions":[],"clips":[],"duration":{"timescale":1,"value":0},"elements":[],
        "output":{"audioSampleRate":48000,"fps":30,"height":1920,"width":1080},"overlays":[],"sentences":[],
        "spans":[],"texts":[],"words":[]})");
    plan["revision"] = session.project["revision"];
    json value = {
        {"canRedo", false}, {"canUndo", session.history > 0}, {"project", session.project}, {"renderPlan", plan}};
    return json{{"ok", true}, {"value", value}}.dump();
}

std::string apply(TessarySession& session, const char* text) {
    json request = json::parse(text, nullptr, false);
    if (request.is_discarded() || !request.is_object()) return failure("invalid_request", "The request is not JSON.");
    if (request.value("projectId", json()) != session.project["id"])
        return failure("project_mismatch", "The request is for another project.");
    if (request.value("expectedRevision", json()) != session.project["revision"])
        return failure("stale_revision", "The project changed; reload and try again.");
    json next = session.project;
    for (const json& command : request.value("commands", json::array())) {
        const std::string type = command.value("type", "");
        if (type == "set_title") {
            next["title"] = command.value("title", "");
        } else if (type == "set_schema") {
            next["schemaVersion"] = command.value("schemaVersion", 6);
        } else if (type == "pad_title") {
            next["title"] = next["title"].get<std::string>() + std::string(command.value("bytes", std::size_t{0}), 'x');
        } else if (type == "register_asset") {
            const json asset = command.value("asset", json::object());
            auto& assets = next["assets"];
            auto same =
                std::find_if(assets.begin(), assets.end(), [&](const json& a) { return a["id"] == asset["id"]; });
            if (same != assets.end())
                *same = asset;
            else
                assets.push_back(asset);
        } else if (type == "set_content_hash" || type == "relink_asset") {
            for (json& asset : next["assets"]) {
                if (asset["id"] != command.value("assetId", json())) continue;
                if (type == "set_content_hash")
                    asset["contentHash"] = command.value("contentHash", "");
                else
                    asset["locator"] = command.value("locator", json());
            }
        } else if (type == "adopt_external") {
            json adopted = command.value("project", json());
            if (const char* why = refusal(adopted)) return failure("invalid_project", why);
            adopted["revision"] = session.project["revision"];
            next = adopted;
        } else {
            return failure("unknown_command", "Unknown command.");
        }
    }
    if (next == session.project) return snapshot(session);  // nothing changed: the revision stays
    next["revision"] = session.project["revision"].get<std::uint64_t>() + 1;
    session.project = std::move(next);
    ++session.history;
    return snapshot(session);
}

}  // namespace

EXPORT std::int32_t tessary_abi_version(void) { return 1; }

EXPORT TessarySession* tessary_session_new(const char* project_json) {
    last_error.clear();
    if (project_json == nullptr) return new TessarySession{untitled()};
    json project = json::parse(project_json, nullptr, false);
    if (const char* why = project.is_discarded() ? "The project is not JSON." : refusal(project)) {
        last_error = failure("invalid_project", why);
        return nullptr;
    }
    return new TessarySession{std::move(project)};
}

EXPORT void tessary_session_free(TessarySession* session) { delete session; }

EXPORT TessarySession* tessary_session_clone(const TessarySession* session) {
    return session == nullptr ? nullptr : new TessarySession(*session);
}

EXPORT char* tessary_snapshot(const TessarySession* session) { return give(snapshot(*session)); }

EXPORT char* tessary_apply(TessarySession* session, const char* request_json) {
    return give(apply(*session, request_json));
}

EXPORT char* tessary_agent(const TessarySession*, const char*) { return give(failure("unsupported", "No agent.")); }

EXPORT char* tessary_last_error(void) { return last_error.empty() ? nullptr : give(last_error); }

EXPORT void tessary_buffer_free(char* text) { std::free(text); }
