/*
 * Turns the decoder's parallel token lists into timed pieces, a confidence and readable text. The
 * lists are matched by index, so filtering and sorting must move all entries of one token
 * together. Text is built by joining raw pieces first and replacing word markers afterwards. The
 * functions share no state, though timing also depends on an environment variable.
 */
#include "Brenvale/asr/token_timings.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <numeric>
#include <set>

namespace tessary::brenvale {
// The marker takes three bytes in UTF-8 and its replacement one, so the text shrinks and the
// search resumes just past the new space. "▁the▁cat" becomes " the cat"; the leading space is left
// for the caller to trim.
std::string with_spaces(std::string text) {
    const std::string_view marker = ASRConstants::sentencePieceWordBoundary;
    for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1))
        text.replace(at, marker.size(), " ");
    return text;
}

namespace {

// from_chars takes a minus sign but no plus, hence the handling of signs up front. "+2" gives 2,
// while "2.5", " 2" and an empty value fall back to 1. A negative delay moves timings later.
std::int64_t emission_delay_frames() {
    const char* value = std::getenv("TDT_EMISSION_DELAY_FRAMES");
    if (value == nullptr) return 1;
    std::string_view text = value;
    if (text.starts_with('+'))
        text.remove_prefix(1);
    else if (text.starts_with('-') && text.size() > 1 && text[1] == '+')
        return 1;
    std::int64_t delay = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), delay);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return 1;
    // Delays past a day of frames cannot be meant; refusing them keeps frame - delay inside 64 bits.
    if (delay > 1'000'000'000 || delay < -1'000'000'000) return 1;
    return delay;
}

// `count` is the number of tokens before filtering. The length test keeps list[index] in range and
// lets an empty durations list through as empty.
template <class T>
std::vector<T> pick(const std::vector<T>& list, const std::vector<std::size_t>& keep, std::size_t count) {
    if (list.size() != count) return list;
    std::vector<T> picked;
    for (std::size_t index : keep) picked.push_back(list[index]);
    return picked;
}

}  // namespace

// Several ids may carry the unknown piece, so they are gathered in a set. When none of them
// occurs, the lists go back without being rebuilt.
TokenLists filterSpecialTokens(const Vocabulary& vocabulary, TokenLists lists) {
    std::set<std::int64_t> special;
    for (const auto& [id, piece] : vocabulary)
        if (piece == ASRConstants::sentencePieceUnknownToken) special.insert(id);
    if (special.empty() || std::ranges::none_of(lists.tokens, [&](std::int64_t id) { return special.contains(id); }))
        return lists;
    std::vector<std::size_t> keep;
    for (std::size_t i = 0; i < lists.tokens.size(); ++i)
        if (!special.contains(lists.tokens[i])) keep.push_back(i);
    const std::size_t count = lists.tokens.size();
    return {pick(lists.tokens, keep, count), pick(lists.frames, keep, count), pick(lists.confidences, keep, count),
            pick(lists.durations, keep, count)};
}

std::vector<TokenTiming> createTokenTimings(const Vocabulary& vocabulary, const TokenLists& lists) {
    const std::size_t count = lists.tokens.size();
    if (count == 0 || lists.frames.size() != count || lists.confidences.size() != count) return {};
    // An empty list means the decoder gave no durations; zeros stand in so that the records below
    // can be built the same way.
    const bool durationsSupplied = !lists.durations.empty();
    const std::vector<std::int64_t> durations =
        durationsSupplied ? lists.durations : std::vector<std::int64_t>(count, 0);
    struct Record {
        std::int64_t id;
        std::int64_t frame;
        float confidence;
        std::int64_t duration;
    };
    std::vector<Record> records;
    // With durations supplied, the shorter list sets the number of records: 5 tokens with 3
    // durations give 3 timings.
    const std::size_t n = std::min(count, durations.size());
    for (std::size_t i = 0; i < n; ++i)
        records.push_back({lists.tokens[i], lists.frames[i], lists.confidences[i], durations[i]});
    // Whole records are sorted, which keeps id, confidence and duration with their frame.
    // Stability preserves the decoder's order for tokens emitted on one frame.
    std::ranges::stable_sort(records, {}, &Record::frame);
    const std::int64_t delay = emission_delay_frames();
    // Clamped at the start of the audio: with delay 1, frame 10 starts at 9 frame lengths and
    // frame 0 stays at 0.
    const auto startOf = [&](std::int64_t frame) {
        return static_cast<double>(std::max<std::int64_t>(0, frame - delay)) * ASRConstants::secondsPerEncoderFrame;
    };
    std::vector<TokenTiming> timings;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const Record& record = records[i];
        const double start = startOf(record.frame);
        double end = 0;
        // A positive duration decides the end; otherwise the next token's start does, but at least
        // one frame after this start. Without durations and with delay 1, tokens on frames 5 and 8
        // give a first span from frame 4 to 7. The last token gets one frame.
        if (durationsSupplied && record.duration > 0)
            end = start + std::max(static_cast<double>(record.duration) * ASRConstants::secondsPerEncoderFrame,
                                   ASRConstants::secondsPerEncoderFrame);
        else if (i + 1 < records.size())
            end = std::max(startOf(records[i + 1].frame), start + ASRConstants::secondsPerEncoderFrame);
        else
            end = start + ASRConstants::secondsPerEncoderFrame;
        end = std::max(end, start + 0.001);
        const auto piece = vocabulary.find(record.id);
        // An unknown id still gets a timing under a made-up name, whereas convertTokensToText
        // skips it.
        std::string text = piece != vocabulary.end() ? piece->second : "token_" + std::to_string(record.id);
        timings.push_back({with_spaces(std::move(text)), record.id, start, end, record.confidence});
    }
    return timings;
}

float calculateConfidence(const AppLogger& logger, std::size_t tokenCount, bool textIsEmpty,
                          const std::vector<float>& confidences) {
    // Tested first, so empty text gives the minimum without a warning even when confidences are
    // missing.
    if (textIsEmpty) return ASRConstants::minConfidence;
    if (confidences.empty() || confidences.size() != tokenCount) {
        logger.warning("Expected token confidences but got none - this should not happen");
        return 0.5f;
    }
    float sum = 0;
    for (float confidence : confidences) sum += confidence;
    const float mean = sum / static_cast<float>(confidences.size());
    return std::max(std::min(mean, ASRConstants::maxConfidence), ASRConstants::minConfidence);
}

// Joining before replacing markers keeps words whole: "▁hel", "lo", "▁you" becomes "hello you".
std::string convertTokensToText(const Vocabulary& vocabulary, const std::vector<std::int64_t>& ids) {
    std::string joined;
    for (std::int64_t id : ids) {
        const auto piece = vocabulary.find(id);
        if (piece == vocabulary.end() || piece->second.empty() ||
            piece->second == ASRConstants::sentencePieceUnknownToken)
            continue;
        joined += piece->second;
    }
    return trim_blanks(with_spaces(std::move(joined)));
}

}  // namespace tessary::brenvale
