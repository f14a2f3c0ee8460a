#include "engine/toolcheck/same_origin.hpp"

#include <array>
#include <string>

#include "engine/toolcheck/request_text.hpp"

namespace tessary::engine {
namespace {

constexpr std::array<std::string_view, 10> kOriginKeys{"from",        "start",     "departure",     "origin",
                                                       "source",      "pickup",    "from_location", "start_location",
                                                       "pickup_city", "start_city"};
constexpr std::array<std::string_view, 10> kDestinationKeys{"destination",  "target",      "to",      "end",
                                                            "end_city",     "arrival",     "dropoff", "to_location",
                                                            "end_location", "dropoff_city"};

}  // namespace

bool is_origin_key(std::string_view lowered_key) { return word_in(lowered_key, kOriginKeys); }
bool is_destination_key(std::string_view lowered_key) { return word_in(lowered_key, kDestinationKeys); }

bool is_parameter_required(const std::vector<ToolParamView>& views, std::string_view name, std::string_view key) {
    return lookup_param_info(views, nullptr, name, key).required;
}

void erase_member(JsonValue& object, size_t position) {
    object.members.erase(object.members.begin() + static_cast<std::ptrdiff_t>(position));
}

bool drop_duplicate_origin(JsonValue& arguments, const std::vector<ToolParamView>& views, std::string_view name) {
    size_t origin = arguments.members.size();
    size_t destination = arguments.members.size();
    for (size_t i = 0; i < arguments.members.size(); ++i) {
        const std::string key = ascii_lower(arguments.members[i].key);
        if (origin == arguments.members.size() && is_origin_key(key)) {
            origin = i;
        }
        if (destination == arguments.members.size() && is_destination_key(key)) {
            destination = i;
        }
    }
    if (origin == arguments.members.size() || destination == arguments.members.size()) {
        return false;
    }
    const JsonValue& from = arguments.members[origin].value;
    const JsonValue& to = arguments.members[destination].value;
    if (from.kind != JsonKind::string || to.kind != JsonKind::string) {
        return false;
    }
    const std::string from_text = ascii_lower(trim_chars(from.text, " \t"));
    if (from_text.empty() || from_text != ascii_lower(trim_chars(to.text, " \t"))) {
        return false;
    }
    if (is_parameter_required(views, name, arguments.members[origin].key)) {
        return true;
    }
    erase_member(arguments, origin);
    return false;
}

}  // namespace tessary::engine
