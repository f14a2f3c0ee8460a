/*
 * Turns a project folder into a render plan and prints results and refusals as JSON.
 * project_render_plan gives the text of project.json to a core session and takes the edit plan
 * from its snapshot, so no editor session is needed. Both error printers wrap their object in
 * "error" and end in print_json, which replaces their status 1 by 70 when the text cannot be
 * written.
 */
#include "examples/project_composition.hpp"

#include "project-model/core_session.hpp"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

namespace tessary::examples {

media::MediaResult<model::RenderPlan> project_render_plan(const std::filesystem::path& folder,
                                                          const std::optional<std::filesystem::path>& library) {
    std::ifstream in(folder / "project.json", std::ios::binary);
    if (!in) return std::unexpected(media::MediaRenderError{"file_unavailable", "The project file cannot be read."});
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto session = model::CoreSession::create(text, library);
    // Core errors are rebuilt as media errors from their code and message, so callers handle one
    // error type.
    if (!session) return std::unexpected(media::MediaRenderError{session.error().code, session.error().message});
    auto snapshot = session->snapshot();
    if (!snapshot) return std::unexpected(media::MediaRenderError{snapshot.error().code, snapshot.error().message});
    return std::move(snapshot->editPlan());
}

int print_json(const platform::JsonValue& json, int status) {
    auto text = platform::write_json(json, platform::JsonStyle::pretty);
    if (!text) return 70;
    std::printf("%s\n", text->c_str());
    return status;
}

int print_store_error(const project::StoreError& error) {
    platform::JsonValue::Object refusal{{"code", error.code}, {"message", error.message}};
    // Empty members are left out, so a reader finds "file" or "detail" only when there is
    // something in it.
    if (!error.file.empty()) refusal.emplace("file", error.file);
    if (!error.detail.empty()) refusal.emplace("detail", error.detail);
    return print_json(platform::JsonValue::Object{{"error", std::move(refusal)}}, 1);
}

int print_media_error(const media::MediaRenderError& error, const model::RenderPlan* plan,
                      const std::filesystem::path& folder) {
    platform::JsonValue json = media::to_json(error);
    if (!error.detail.empty()) json.as_object().emplace("detail", error.detail);
    if (plan && error.assetID && error.file.empty())
        for (const model::Asset& asset : plan->assets) {
            if (asset.id != *error.assetID) continue;
            // A locator that does not resolve still names the file, by its stored path.
            const auto file = asset.locator.resolve(folder);
            json.as_object().emplace("file", file ? file->string() : asset.locator.path);
        }
    return print_json(platform::JsonValue::Object{{"error", std::move(json)}}, 1);
}

}  // namespace tessary::examples
