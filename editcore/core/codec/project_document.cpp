/*
 * Turns project JSON text into a project in two stages: a size-bounded strict parse, whose reader
 * faults become invalid_json, and on top of it a validated load.
 */
#include "editcore/core/codec/project_document.hpp"

#include "editcore/core/codec/record_reader.hpp"
#include "editcore/core/json/read_error.hpp"
#include "editcore/core/json/text_reader.hpp"
#include "editcore/core/validate/validate_project.hpp"

namespace tessary {

CoreError CoreError::from_json(const json::ReadError& error) {
    return CoreError::with_message("invalid_json", error.display());
}

namespace codec {

Result<timeline::Project> read_project_document(std::string_view text) {
    // Tested before the reader is built, so oversized text is refused without being parsed.
    if (text.size() > kMaxProjectBytes) return fail("invalid_project", "Project JSON exceeds 32 MiB");
    json::TextReader reader(text);
    auto project = read_value<timeline::Project>(reader);
    if (!project) return std::unexpected(CoreError::from_json(project.error()));
    // Without this step, text after a complete record, such as a second value, would go unnoticed.
    if (auto end = reader.end(); !end) return std::unexpected(CoreError::from_json(end.error()));
    return std::move(*project);
}

}  // namespace codec

namespace timeline {

Result<Project> Project::from_json(std::string_view text) {
    auto project = codec::read_project_document(text);
    if (!project) return project;
    if (auto valid = validate::validate_project(*project); !valid) return std::unexpected(std::move(valid).error());
    return project;
}

}  // namespace timeline
}  // namespace tessary
