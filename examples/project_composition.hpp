#pragma once

#include "TessaryMedia/composition/media_composer.hpp"
#include "TessaryProject/store_error.hpp"
#include "platform/json/json_value.hpp"

#include <filesystem>
#include <optional>

namespace tessary::examples {

// The render plan of the folder's project.json, from the edit core: what the compose and export operations prepare.
media::MediaResult<model::RenderPlan> project_render_plan(const std::filesystem::path& folder,
                                                          const std::optional<std::filesystem::path>& library);

// Prints the JSON indented and returns `status` (70 when it cannot be written).
int print_json(const platform::JsonValue& json, int status);

// Prints a store's refusal as {"error": …} and returns 1: its sentence, the file or folder it is about ("file"),
// and what the system reported (the path and the reason) as "detail".
int print_store_error(const project::StoreError& error);

// Prints {"error": …} and returns 1: the code, the sentence and the asset, what the system reported ("detail"),
// and the file it is about ("file": its own, or given the plan and its project folder, the file of that asset),
// so that a missing or changed source or a refused destination is named.
int print_media_error(const media::MediaRenderError& error, const model::RenderPlan* plan = nullptr,
                      const std::filesystem::path& folder = {});

}  // namespace tessary::examples
