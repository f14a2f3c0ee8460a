#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "TessaryProject/library/library_item.hpp"
#include "TessaryProject/library/library_search_result.hpp"
#include "project-model/project.hpp"

namespace tessary::project {

// A source's capture moment, to the millisecond, in UTC.
using CaptureDate = std::chrono::sys_time<std::chrono::milliseconds>;

// Where the project's videos say something: every sentence of their transcripts (corrections applied) with its
// search tokens, and a search that finds the sentences in which each query word begins a spoken word. A plain
// value built from one project snapshot; it works in source time, so cuts in the programme do not matter.
class LibrarySearchIndex {
public:
    struct Sentence {
        std::string assetId;
        std::int64_t index = 0;  // number within the transcript; numbers of dropped sentences are not reused
        model::TimeRange range;
        std::string text;
        std::vector<std::string> tokens;
        friend bool operator==(const Sentence&, const Sentence&) = default;
    };
    struct Recency {
        std::optional<CaptureDate> date;
        std::int64_t order = 0;  // position in the project's asset list
        friend bool operator==(const Recency&, const Recency&) = default;
    };

    // The margin a hit's placement adds around its sentence: 3/20 s.
    static const model::MediaTime handle;

    // The words of a text as search compares them: case, accents and widths folded without a locale, U+0027 and
    // U+2019 removed, then the maximal runs of characters (grapheme clusters) whose first scalar is alphabetic
    // or numeric; everything else separates. Order and duplicates kept.
    [[nodiscard]] static std::vector<std::string> tokens(std::string_view text);

    // The capture dates of the items whose analysis records a UTC ISO 8601 creation date, with or without
    // fractional seconds; a later item replaces an earlier one of the same asset. Unreadable dates are left out.
    [[nodiscard]] static std::unordered_map<std::string, CaptureDate> captureDates(
        const std::vector<LibraryItem>& items);

    // The index of the project's video transcripts (the newest generation of each asset; audio, stills and
    // dual-fisheye originals are left out). An empty date map leaves every source undated.
    LibrarySearchIndex(const model::Project& project,
                       const std::unordered_map<std::string, CaptureDate>& captureDates = {});

    // At most `limit` sentences in which every query token begins a sentence token, best first: a one-token
    // query or a phrase scores 0, else the narrowest span holding every query token, less the token count; ties
    // go to the earlier sentence of one source, else to the later captured, else the later listed source.
    // Empty for a query without tokens or a limit below 1.
    [[nodiscard]] std::vector<LibrarySearchHit> search(std::string_view query, std::int64_t limit) const;

    [[nodiscard]] const std::vector<Sentence>& sentences() const { return m_sentences; }
    [[nodiscard]] const std::unordered_map<std::string, Recency>& recency() const { return m_recency; }
    [[nodiscard]] const std::unordered_map<std::string, std::string>& names() const { return m_names; }
    [[nodiscard]] const std::unordered_map<std::string, model::MediaTime>& durations() const { return m_durations; }

private:
    std::vector<Sentence> m_sentences;
    std::unordered_map<std::string, Recency> m_recency;
    std::unordered_map<std::string, std::string> m_names;
    std::unordered_map<std::string, model::MediaTime> m_durations;
};

// The moment of an ISO 8601 internet date-time ("2024-05-01T10:20:30Z", "…30.250+02:00"); with `fraction` the
// fractional seconds are required, without it refused. Fields out of their calendar ranges are refused.
[[nodiscard]] std::optional<CaptureDate> readInternetDate(std::string_view text, bool fraction);

}  // namespace tessary::project
