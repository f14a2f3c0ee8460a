/*
 * Adds a number that follows "by" in the request, as in "raise it by 15%", to the call's arguments
 * when the tool has exactly one numeric parameter and it is still unset.
 */
#include "engine/toolcheck/number_after_by.hpp"

#include "engine/toolcheck/request_text.hpp"

namespace tessary::engine {

void add_number_after_by(JsonValue& arguments, const ValidationRequest& request,
                         const std::vector<ToolParamView>& views, const std::vector<ToolDeclaration>* declarations,
                         std::string_view name) {
    const std::vector<std::string> words = split_whitespace(ascii_lower(request.user_text));
    std::string amount;
    // The first "by" followed by plain digits wins: "by noon by 15%" gives "15". Values such as
    // "1.5" or "-5" are passed over.
    for (size_t i = 1; i < words.size() && amount.empty(); ++i) {
        if (words[i - 1] != "by") {
            continue;
        }
        std::string word = trim_chars(words[i], ",.?!;:%");
        if (!word.empty() && all_ascii_digits(word)) {
            amount = std::move(word);
        }
    }
    if (amount.empty()) {
        return;
    }
    const ToolParamView* view = find_last_view(views, name);
    if (view == nullptr) {
        return;
    }
    int32_t numeric = 0;
    const std::string* key = nullptr;
    for (const ToolParam& param : view->params) {
        if (param.info.type == "integer" || param.info.type == "number") {
            ++numeric;
            key = &param.key;
        }
    }
    // The count must be tested first, since key is null when there is no numeric parameter.
    if (numeric != 1 || arguments.find(*key) != nullptr ||
        lookup_param_info(views, declarations, name, *key).has_enum) {
        return;
    }
    JsonValue number;
    number.kind = JsonKind::number;
    // The digits are stored as text without conversion, so a long number cannot overflow.
    number.text = std::move(amount);
    arguments.members.push_back(JsonMember{*key, std::move(number)});
}

}  // namespace tessary::engine
