/*
 * Turns a list of terms into a tree once, then answers distance searches by walking it with an
 * explicit stack. Construction and search measure distance over the same user-perceived characters
 * of lower-cased text, which the pruning in the search relies on.
 */
#include "Brenvale/vocabulary/bk_tree.hpp"

#include "Brenvale/asr/edit_distance.hpp"
#include "Brenvale/vocabulary/vocabulary_text.hpp"

#include <algorithm>

namespace tessary::brenvale {

BKTree::BKTree(const std::vector<CustomVocabularyTerm>& terms) : m_termCount(static_cast<std::int64_t>(terms.size())) {
    std::vector<Entry> entries;
    entries.reserve(terms.size());
    for (const CustomVocabularyTerm& term : terms)
        entries.push_back({&term, StringUtils::characters(term.textLowercased)});
    m_root = build(std::move(entries));
}

// The first entry becomes the node; the others, grouped by their distance to it in list order, become its
// children the same way: the tree that inserting them one after another would give.
std::unique_ptr<const BKTree::Node> BKTree::build(std::vector<Entry> entries) {
    if (entries.empty()) return nullptr;
    // The node copies the term, so the entries' pointers into the caller's list are needed only
    // while building.
    auto node = std::make_unique<Node>(*entries.front().term);
    node->characters = std::move(entries.front().characters);
    std::map<std::int64_t, std::vector<Entry>> groups;
    // Terms with equal lower-cased text have distance 0 and hang under key 0, so duplicates are
    // kept and found.
    for (std::size_t i = 1; i < entries.size(); ++i)
        groups[StringUtils::levenshteinDistance(entries[i].characters, node->characters)].push_back(
            std::move(entries[i]));
    for (auto& [distance, group] : groups) node->children.emplace(distance, build(std::move(group)));
    return node;
}

std::vector<BKTree::SearchResult> BKTree::search(std::string_view query, std::int64_t maxDistance) const {
    std::vector<SearchResult> results;
    if (!m_root) return results;
    const std::vector<std::string> characters = StringUtils::characters(lower_root(query));
    std::vector<const Node*> stack{m_root.get()};
    while (!stack.empty()) {
        const Node* node = stack.back();
        stack.pop_back();
        const std::int64_t distance = StringUtils::levenshteinDistance(characters, node->characters);
        if (distance <= maxDistance) results.push_back({node->term, node->normalizedText, distance});
        // By the triangle inequality a match below this node can only sit under a key within
        // maxDistance of this node's distance: distance 5 and maxDistance 2 leave keys 3 to 7.
        for (const auto& [key, child] : node->children)
            if (key >= std::max<std::int64_t>(distance - maxDistance, 0) && key <= distance + maxDistance)
                stack.push_back(child.get());
    }
    return results;
}

}  // namespace tessary::brenvale
