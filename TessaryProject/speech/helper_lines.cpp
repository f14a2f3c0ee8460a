#include "TessaryProject/speech/helper_lines.hpp"

namespace tessary::speech {

const std::string* string_member(const platform::JsonValue& value, std::string_view key) {
    const platform::JsonValue* member = value.find(key);
    return member && member->is_string() ? &member->as_string() : nullptr;
}

bool take_helper_line(HelperJobOutput& output, std::string_view line, const std::string& jobID) {
    auto parsed = platform::parse_json(line);
    if (!parsed || !parsed->is_object()) {
        output.unreadable = true;
        return true;
    }
    const std::string* id = string_member(*parsed, "id");
    if (id && *id == jobID) output.acknowledged = true;
    const std::string* type = string_member(*parsed, "type");
    const bool final = type && ((*type == "result" && id && *id == jobID) || *type == "fatal" ||
                                (*type == "error" && (!id || *id == jobID)));
    output.lines.push_back(*parsed);
    if (final) output.finalLine = std::move(*parsed);
    return final;
}

}  // namespace tessary::speech
