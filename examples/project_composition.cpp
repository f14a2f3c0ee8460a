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
    if (!session) return std::unexpected(media::MediaRenderError{session.error().code, session.error().message});
    auto snapshot = session->snapshot();
    if (!snapshot) return std::unexpected(media::MediaRenderError{snapshot.error().code, snapshot.error().message});
    return std::move(snapshot->renderPlan);
}

int print_json(const platform::JsonValue& json, int status) {
    auto text = platform::write_json(json, platform::JsonStyle::pretty);
    if (!text) return 70;
    std::printf("%s\n", text->c_str());
    return status;
}

int print_media_error(const media::MediaRenderError& error) {
    return print_json(platform::JsonValue::Object{{"error", media::to_json(error)}}, 1);
}

}  // namespace tessary::examples
