#pragma once

#include "Brenvale/vocabulary/custom_vocabulary.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::brenvale {

// A Burkhard-Keller tree over vocabulary terms, keyed by the edit distance (in user-perceived characters)
// between lower-cased term texts: finds every term within a distance of a word without comparing the word
// with every term. A value; copies share the immutable nodes.
class BKTree {
public:
    struct SearchResult {
        CustomVocabularyTerm term;
        std::string normalizedText;
        std::int64_t distance = 0;
        friend bool operator==(const SearchResult&, const SearchResult&) = default;
    };

    explicit BKTree(const std::vector<CustomVocabularyTerm>& terms);

    // Every term within `maxDistance` of the lower-cased query, in the order found (not sorted).
    [[nodiscard]] std::vector<SearchResult> search(std::string_view query, std::int64_t maxDistance) const;
    [[nodiscard]] bool isEmpty() const { return m_root == nullptr; }
    [[nodiscard]] std::int64_t count() const { return m_termCount; }

private:
    struct Node {
        explicit Node(const CustomVocabularyTerm& term) : term(term), normalizedText(term.textLowercased) {}
        CustomVocabularyTerm term;
        std::string normalizedText;
        std::vector<std::string> characters;
        std::map<std::int64_t, std::unique_ptr<const Node>> children;
    };
    struct Entry {
        const CustomVocabularyTerm* term;
        std::vector<std::string> characters;
    };
    static std::unique_ptr<const Node> build(std::vector<Entry> entries);

    std::shared_ptr<const Node> m_root;
    std::int64_t m_termCount = 0;
};

}  // namespace tessary::brenvale
