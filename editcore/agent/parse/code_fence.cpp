/*
 * Splits a text into its fenced blocks in one pass over the lines, then picks one block from the
 * end backwards. Text outside a fence is dropped, and blank blocks are removed before the choice.
 * strip_code_fence adds the fallback: with no block picked it copies the whole text.
 */
#include "editcore/agent/parse/code_fence.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "editcore/agent/detail/unicode.hpp"
#include "editcore/core/text/unicode.hpp"

namespace tessary::agent::lib {
namespace {

struct Block {
    bool code = false;
    std::string content;
};

// Matches the whole label exactly, so the caller trims and folds its case first; "ts extra" is not
// a code label.
bool is_code_label(std::string_view label) {
    static constexpr std::array<std::string_view, 7> kLabels{"ts",    "tsx",        "js",        "json",
                                                             "jsonc", "typescript", "javascript"};
    return label.empty() || std::ranges::find(kLabels, label) != kLabels.end();
}

// The text after leading white space.
std::string_view trim_start(std::string_view line) {
    // The trimmed view points into the line, so the distance between the two starts is the length
    // of the leading white space.
    const auto trimmed = tessary::text::trim_white_space(line);
    return trimmed.empty() ? trimmed : line.substr(static_cast<std::size_t>(trimmed.data() - line.data()));
}

}  // namespace

std::string strip_code_fence(std::string_view text) {
    auto block = code_block(text);
    return block ? std::move(*block) : std::string(text);
}

std::optional<std::string> code_block(std::string_view text) {
    std::vector<Block> blocks;
    std::optional<Block> open;
    // Line by line, split at line feeds, a carriage return before a line feed belonging to the break.
    while (!text.empty()) {
        const auto feed = text.find('\n');
        std::string_view line = text.substr(0, feed);
        if (feed != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        text = feed == std::string_view::npos ? std::string_view() : text.substr(feed + 1);
        const auto trimmed = trim_start(line);
        // While a block is open, a line starting with three backticks closes it whatever follows
        // them: "```json" there ends the block and opens none.
        if (trimmed.starts_with("```")) {
            if (open) {
                blocks.push_back(std::move(*open));
                open.reset();
            } else {
                const auto label = agent::detail::fold_ascii(tessary::text::trim_white_space(trimmed.substr(3)));
                open = Block{is_code_label(label), {}};
            }
            continue;
        }
        if (open) {
            // Each line gets its feed back, so content ends in one even when the text did not: an
            // unclosed "x\ny" becomes "x\ny\n".
            open->content += line;
            open->content += '\n';
        }
    }
    if (open) blocks.push_back(std::move(*open));
    // Done before choosing, so an empty fence at the end cannot hide an earlier block with
    // content.
    std::erase_if(blocks, [](const Block& block) { return tessary::text::is_blank(block.content); });
    if (blocks.empty()) return std::nullopt;
    for (auto block = blocks.rbegin(); block != blocks.rend(); ++block)
        if (block->code) return std::move(block->content);
    return std::move(blocks.back().content);
}

}  // namespace tessary::agent::lib
