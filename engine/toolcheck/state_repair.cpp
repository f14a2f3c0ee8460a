#include "engine/toolcheck/state_repair.hpp"

#include <algorithm>

#include "engine/toolcheck/request_text.hpp"
#include "engine/toolcheck/state_phrases.hpp"

namespace tessary::engine {

const std::vector<MediaVerb>& media_verb_table() {
    // Built on first use (thread-safe static initialisation) and only read afterwards.
    static const std::vector<MediaVerb> table{
        {"resume", {"resume", "carry on", "continue", "keep going", "keep cleaning", "go on"}},
        {"pause", {"pause", "hold on"}},
        {"stop", {"stop", "halt", "cancel"}},
        {"start", {"start", "begin"}},
    };
    return table;
}

std::string correct_tool_name_by_state(const ValidationRequest& request, const std::vector<ToolParamView>& views,
                                       const std::string& name) {
    const std::string spaced = to_spaced_text(request.user_text);
    const std::vector<std::string> words = split_identifier_words(name);
    for (const StatePair& pair : state_pair_table()) {
        const SpokenSide side = spoken_side(spaced, pair);
        if (side == SpokenSide::none) {
            continue;
        }
        const auto& right = spoken_values(pair, side);
        const auto& wrong = unspoken_values(pair, side);
        for (size_t k = 0; k < words.size(); ++k) {
            if (!word_in(words[k], wrong)) {
                continue;
            }
            for (const ToolParamView& view : views) {
                if (view.name == name) {
                    continue;
                }
                const std::vector<std::string> other = split_identifier_words(view.name);
                if (other.size() != words.size() || !word_in(other[k], right)) {
                    continue;
                }
                bool same_elsewhere = true;
                for (size_t i = 0; i < words.size() && same_elsewhere; ++i) {
                    same_elsewhere = i == k || other[i] == words[i];
                }
                if (same_elsewhere) {
                    return view.name;
                }
            }
        }
    }
    return name;
}

void repair_state_arguments(JsonValue& arguments, const ValidationRequest& request,
                            const std::vector<ToolParamView>& views, const std::vector<ToolDeclaration>* declarations,
                            std::string_view name) {
    const std::string spaced = to_spaced_text(request.user_text);
    // Spoken state: a later spoken pair may rewrite what an earlier one wrote.
    for (const StatePair& pair : state_pair_table()) {
        const SpokenSide side = spoken_side(spaced, pair);
        if (side == SpokenSide::none || arguments.members.empty()) {
            continue;
        }
        const auto& right = spoken_values(pair, side);
        const char* boolean_text = side == SpokenSide::first ? "true" : "false";
        for (JsonMember& member : arguments.members) {
            const std::string key = ascii_lower(member.key);
            if (member.value.kind == JsonKind::string) {
                const ParamInfo info = lookup_param_info(views, declarations, name, member);
                const std::string value = ascii_lower(member.value.text);
                if (info.enum_values.empty() || word_in(value, right) ||
                    (!word_in(value, pair.first_values) && !word_in(value, pair.second_values))) {
                    continue;
                }
                const auto found = std::ranges::find_if(
                    info.enum_values, [&](const std::string& option) { return word_in(ascii_lower(option), right); });
                if (found != info.enum_values.end()) {
                    member.value.text = *found;
                }
            } else if (member.value.kind == JsonKind::boolean) {
                // A key such as power_off would mean the opposite of the spoken state.
                const bool subject =
                    std::ranges::any_of(pair.subject_words, [&](std::string_view word) { return contains(key, word); });
                if (subject && !contains(key, "off")) {
                    member.value.text = boolean_text;
                }
            }
        }
    }
    // Media verbs: exactly one offered verb spoken replaces another verb.
    for (JsonMember& member : arguments.members) {
        if (member.value.kind != JsonKind::string) {
            continue;
        }
        const ParamInfo info = lookup_param_info(views, declarations, name, member);
        if (info.enum_values.empty()) {
            continue;
        }
        const std::string value = ascii_lower(member.value.text);
        std::vector<std::string> options;
        for (const std::string& option : info.enum_values) {
            options.push_back(ascii_lower(option));
        }
        const auto& verbs = media_verb_table();
        if (std::ranges::none_of(verbs, [&](const MediaVerb& verb) { return verb.verb == value; })) {
            continue;
        }
        int32_t count = 0;
        std::string_view spoken_verb;
        for (const MediaVerb& verb : verbs) {
            if (std::ranges::find(options, verb.verb) != options.end() && phrase_spoken(spaced, verb.phrases)) {
                ++count;
                spoken_verb = verb.verb;
            }
        }
        if (count != 1 || spoken_verb == value) {
            continue;
        }
        const auto found = std::ranges::find(options, spoken_verb);
        member.value.text = info.enum_values[static_cast<size_t>(found - options.begin())];
    }
}

}  // namespace tessary::engine
