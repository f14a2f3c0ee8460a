#pragma once

#include <string>
#include <string_view>

#include "platform/json/json_value.hpp"
#include "project-model/media_time.hpp"
#include "project-model/model_error.hpp"

namespace tessary::model {

// Reads one model value from JSON text: Snapshot, Project, RenderPlan, CoreError or any record they hold.
// A required key that is missing, null or of another JSON type fails the whole read (kind json, the path
// naming the key); optional keys read missing or null as absent; unknown keys are ignored; nothing is
// defaulted. Keys are read in the record's field order, so the first bad field is the one reported. Integer
// fields take only JSON integers; float fields take any JSON number. A time that MediaTime refuses fails with
// invalidTime.
template <class T> [[nodiscard]] Result<T> decode(std::string_view json);

// A JSON library result as the model reports it: the library's diagnostic as a failure of kind json.
template <class T> [[nodiscard]] Result<T> as_model_result(platform::JsonResult<T> result) {
    if (!result) return std::unexpected(ModelError::json(std::move(result).error().message));
    return std::move(*result);
}

[[nodiscard]] platform::JsonValue to_json(MediaTime time);
[[nodiscard]] platform::JsonValue to_json(const TimeRange& range);
[[nodiscard]] platform::JsonValue to_json(const CoreError& error);
// A tree is its own JSON form, so jsonData also prints trees (for example an edit request being built).
[[nodiscard]] inline const platform::JsonValue& to_json(const platform::JsonValue& value) { return value; }

// The value's JSON text with keys sorted, pretty printed and "/" unescaped: the one writer of model values
// (project files, edit requests, answers). Fails (kind json) when a float is not finite.
template <class T> [[nodiscard]] Result<std::string> jsonData(const T& value) {
    return as_model_result(platform::write_json(to_json(value), platform::JsonStyle::pretty));
}

struct Project;
// A project's text exactly as jsonData prints its tree, written straight from the records without the tree
// (the project file of a long project is written after every edit). Room for expectedSize bytes is made first
// (such as a little more than the project's previous text), so a long text is not copied as it grows. The text
// is written into `room`'s memory (its contents are dropped), such as a text of about that size no longer needed.
[[nodiscard]] Result<std::string> jsonData(const Project& project, std::size_t expectedSize = 0, std::string room = {});

struct Transcript;
// Where a project's text holds the list of its transcripts: from its "[" to just past its "]".
struct PrintedTranscripts {
    std::size_t begin = 0;
    std::size_t end = 0;
};
// The same, where `room` holds a text this printed earlier of a project whose transcripts were `earlier` (none when
// not known), their list at `where`: when the project's transcripts are the same, that list is moved within the room
// instead of printed again, since the text is the same (a long project's transcripts are most of its text, and most
// edits leave them as they were). `where` becomes their place in the new text.
[[nodiscard]] Result<std::string> jsonData(const Project& project, std::size_t expectedSize, std::string room,
                                           const std::vector<Transcript>* earlier, PrintedTranscripts& where);

// The value as a generic JSON tree, as jsonData's text reads back; fails as jsonData does.
template <class T> [[nodiscard]] Result<platform::JsonValue> jsonObject(const T& value) {
    auto text = jsonData(value);
    if (!text) return std::unexpected(std::move(text).error());
    return as_model_result(platform::parse_json(*text));
}

}  // namespace tessary::model
