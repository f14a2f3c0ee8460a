/*
 * Turns a list argument, given as one text or as a list of values, into owned strings. The text
 * splitters share one helper that keeps empty pieces; each then cleans the pieces in its own way
 * and drops the empty ones. The list readers filter by item type instead and copy strings
 * unchanged, empty ones included.
 */
#include "editcore/agent/ops/list_arguments.hpp"

#include "editcore/agent/detail/unicode.hpp"
#include "editcore/core/text/unicode.hpp"

namespace tessary::agent {
namespace {

// The pieces between any of the separator bytes, including empty ones.
std::vector<std::string_view> pieces(std::string_view text, std::string_view separators) {
    // The pieces are views into `text`, so they must not outlive it. "a,,b" gives "a", "" and "b";
    // an empty text gives one empty piece.
    std::vector<std::string_view> out;
    while (true) {
        const auto at = text.find_first_of(separators);
        out.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return out;
        text.remove_prefix(at + 1);
    }
}

}  // namespace

namespace ops {

std::vector<std::string> split_sources(std::string_view text) {
    std::vector<std::string> out;
    // Only commas separate, so a video name with spaces inside stays whole.
    for (auto piece : pieces(text, ","))
        if (auto trimmed = tessary::text::trim_white_space(piece); !trimmed.empty()) out.emplace_back(trimmed);
    return out;
}

std::vector<std::string> split_words(std::string_view text) {
    std::vector<std::string> out;
    for (auto piece : pieces(text, ", "))
        if (!piece.empty()) out.emplace_back(piece);
    return out;
}

std::vector<std::string> list_texts(const std::vector<parse::Value>& items) {
    std::vector<std::string> out;
    for (const auto& item : items)
        if (const auto* text = std::get_if<std::string>(&item.data)) out.push_back(*text);
    return out;
}

std::vector<std::string> list_texts(const parse::Items& items) {
    const auto* values = items.values();
    return values ? list_texts(*values) : std::vector<std::string>{};  // a packed list holds no text
}

std::vector<std::string> list_texts(const json::Array& items) {
    std::vector<std::string> out;
    for (const auto& item : items)
        if (item.is_string()) out.push_back(item.as_string());
    return out;
}

}  // namespace ops

namespace targets {

std::vector<std::string> clip_pieces(std::string_view text) {
    std::vector<std::string> out;
    // Quotes go after splitting, so a quoted text with a space inside still falls apart. Emptiness
    // is tested last, which also drops a piece that stripping left empty.
    for (auto piece : pieces(text, ", "))
        if (auto token = agent::detail::fold_ascii(agent::detail::strip_quotes(tessary::text::trim_white_space(piece)));
            !token.empty())
            out.push_back(std::move(token));
    return out;
}

}  // namespace targets
}  // namespace tessary::agent
