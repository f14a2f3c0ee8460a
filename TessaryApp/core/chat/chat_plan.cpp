/*
 * Derives from a finished plan what the user is asked and told, without changing the plan.
 * removedFraction() feeds both needsConfirmation(), which compares it with the limit, and
 * confirmationQuestion(), which rounds it to a percentage and adds the preview's clauses when
 * there are any. summary() stands apart and falls back from the reply to the step messages.
 */
#include "TessaryApp/core/chat/chat_plan.hpp"

#include "TessaryApp/core/chat/chat_reply_words.hpp"

#include <cmath>

namespace tessary::chat {

std::optional<double> ChatPlan::removedFraction() const {
    if (!compiled || !compiled->lengthBefore || !compiled->lengthAfter || !std::isfinite(*compiled->lengthBefore) ||
        !std::isfinite(*compiled->lengthAfter))
        return std::nullopt;
    const double before = *compiled->lengthBefore;
    // Guards the division: a video of length 0 has nothing to remove.
    if (!(before > 0)) return 0.0;
    return std::max(before - *compiled->lengthAfter, 0.0) / before;
}

bool ChatPlan::needsConfirmation() const {
    // Comes first because without a request there is nothing to apply, even for a suggested plan.
    if (!compiled || !compiled->request) return false;
    if (suggested) return true;
    const std::optional<double> fraction = removedFraction();
    // The unrounded share counts: 100 to 74.9 gives 0.251 and asks, though the question says 25%,
    // while exactly 0.25 does not.
    return !fraction || *fraction > 0.25;
}

std::string ChatPlan::summary() const {
    if (!reply.empty()) return plainReply(reply, outline);
    std::string steps;
    if (compiled)
        for (const AgentCompile::Step& step : compiled->steps) {
            if (!step.ok) continue;
            if (!steps.empty()) steps += " ";
            steps += plainReply(step.message, outline);
        }
    return steps.empty() ? "Done." : steps;
}

std::string ChatPlan::confirmationQuestion() const {
    std::optional<std::string> amount;
    if (const std::optional<double> fraction = removedFraction())
        amount = "about " + std::to_string(static_cast<long long>(std::round(*fraction * 100))) + "% of the video";
    std::vector<std::string> clauses;
    if (preview) {
        std::optional<std::string> cut;
        if (preview->cutWords >= 1) {
            // Sentences are named only when no cut word lies outside them; otherwise the word
            // count covers both.
            if (preview->cutSentences >= 1 && preview->cutWordsInOtherSentences == 0)
                cut = std::to_string(preview->cutSentences) + (preview->cutSentences == 1 ? " sentence" : " sentences");
            else
                cut = std::to_string(preview->cutWords) + (preview->cutWords == 1 ? " word" : " words");
            if (const std::optional<std::string> range = preview->cutRangeText()) *cut += " " + *range;
        }
        for (const auto& [past, present] : preview->phrases(cut)) clauses.push_back(present);
    }
    if (!clauses.empty()) {
        std::string joined = clauses.front();
        for (size_t i = 1; i < clauses.size(); ++i) joined += (i + 1 == clauses.size() ? " and " : ", ") + clauses[i];
        return "This " + joined + " (" + amount.value_or("its new length couldn\u2019t be measured") + "). Apply it?";
    }
    if (amount) return "This removes " + *amount + ". Apply it?";
    return "This changes the video, and its new length couldn\u2019t be measured. Apply it?";
}

}  // namespace tessary::chat
