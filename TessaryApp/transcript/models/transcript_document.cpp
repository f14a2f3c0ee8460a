/*
 * Keeps a transcript as one string with runs laid over it, and turns caret positions into times,
 * runs and sentences, and times back into positions. A word contributes its text, any other kind a
 * single placeholder, and one separator stands between neighbouring runs: a space within a
 * segment, a line break between segments. A run's `item` equals its place in the run list. The
 * timed stops are drawn from the runs, so methods that change runs or times end by rebuilding
 * them. The searches by halving rely on locations, and the ends of timed runs, rising along the
 * text.
 */
#include "TessaryApp/transcript/models/transcript_document.hpp"

#include <algorithm>
#include <array>
#include <cassert>

namespace tessary::app {

TranscriptDocument::TranscriptDocument(std::vector<Unit> units) {
    std::size_t characters = units.size();
    for (const Unit& unit : units)
        if (unit.kind == Kind::word) characters += unit.text.size();
    Builder builder(units.size(), characters);
    for (const Unit& unit : units) builder.add(unit.kind, unit.text, unit.start, unit.end, unit.segmentId);
    *this = std::move(builder).finish();
}

TranscriptDocument::Builder::Builder(std::size_t runs, std::size_t characters, std::vector<Run> room)
    : m_runs(std::move(room)) {
    // Clearing keeps the capacity of the list handed in, so one used before can be filled again
    // without a new allocation when it is large enough.
    m_runs.clear();
    m_runs.reserve(runs);
    m_string.reserve(characters);
}

// For "Hi", a pause and "you" in another segment the string becomes Hi, space, placeholder, line
// break, you, with ranges {0, 2}, {3, 1} and {5, 3}. Text passed for anything but a word is
// dropped, and an end before the start is raised to the start, so no run gets a negative duration.
void TranscriptDocument::Builder::add(Kind kind, std::u16string_view text, double start, double end,
                                      std::string_view segmentId) {
    if (!m_runs.empty()) m_string.push_back(segmentId == m_runs.back().segmentId ? u' ' : u'\n');
    const auto begin = static_cast<int>(m_string.size());
    if (kind == Kind::word) {
        m_string.append(text);
    } else {
        m_string.push_back(u'\uFFFC');
    }
    m_runs.push_back(Run{static_cast<int>(m_runs.size()),
                         kind,
                         {begin, static_cast<int>(m_string.size()) - begin},
                         start,
                         start <= end ? end : start,
                         std::string(segmentId)});
}

TranscriptDocument TranscriptDocument::Builder::finish() && {
    TranscriptDocument document;
    document.m_string = std::move(m_string);
    document.m_runs = std::move(m_runs);
    document.findTimedStops();
    return document;
}

// Cut runs and runs without duration are left out, so the searches by time pass over them. The
// items stored here are used as indices into m_runs.
void TranscriptDocument::findTimedStops() {
    m_timedStops.clear();
    m_timedStops.reserve(m_runs.size());
    for (const Run& run : m_runs)
        if (run.kind != Kind::deleted && run.start < run.end) m_timedStops.push_back(run.item);
}

void TranscriptDocument::replaceRuns(int first, int last, std::u16string_view text, double start, double end) {
    assert(0 <= first && first <= last && last < static_cast<int>(m_runs.size()) && "runs to replace exist");
    // The merged word takes the segment of the first run replaced, even when the range reaches
    // into another segment.
    std::string segment = m_runs[static_cast<std::size_t>(first)].segmentId;
    replaceUnits(first, last - first + 1, {Unit{Kind::word, std::u16string(text), start, end, std::move(segment)}});
}

// With a count of 0 this inserts before `first`, and with no units it removes. Taking b out of "a
// b c" replaces characters 1 to 3 with one space: c moves from 4 to 2 and its item from 2 to 1.
void TranscriptDocument::replaceUnits(int first, int count, std::vector<Unit> units) {
    assert(0 <= first && 0 <= count && first + count <= static_cast<int>(m_runs.size()) && "runs to replace exist");
    const auto f = static_cast<std::size_t>(first);
    const auto after = static_cast<std::size_t>(first + count);
    // The characters from the end of the run before to the start of the run after: the separators on both sides
    // depend on the new neighbours.
    const int from = f > 0 ? m_runs[f - 1].range.end() : 0;
    const int to = after < m_runs.size() ? m_runs[after].range.location : length();
    std::u16string text;
    std::vector<Run> made;
    made.reserve(units.size());
    const std::string* previous = f > 0 ? &m_runs[f - 1].segmentId : nullptr;
    for (std::size_t k = 0; k < units.size(); ++k) {
        Unit& unit = units[k];
        if (previous) text.push_back(unit.segmentId == *previous ? u' ' : u'\n');
        const int begin = from + static_cast<int>(text.size());
        if (unit.kind == Kind::word) {
            text.append(unit.text);
        } else {
            text.push_back(u'\uFFFC');
        }
        made.push_back(Run{first + static_cast<int>(k),
                           unit.kind,
                           {begin, from + static_cast<int>(text.size()) - begin},
                           unit.start,
                           unit.start <= unit.end ? unit.end : unit.start,
                           std::move(unit.segmentId)});
        // Read from the made run, since the unit's own id has just been moved away.
        previous = &made.back().segmentId;
    }
    if (after < m_runs.size() && previous) text.push_back(m_runs[after].segmentId == *previous ? u' ' : u'\n');
    m_string.replace(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from), text);
    const int moved = static_cast<int>(text.size()) - (to - from);
    const int added = static_cast<int>(made.size()) - count;
    // The runs after are shifted while `after` still points at them; erasing or inserting first
    // would change the indices.
    for (std::size_t i = after; i < m_runs.size(); ++i) {
        m_runs[i].range.location += moved;
        m_runs[i].item += added;
    }
    m_runs.erase(m_runs.begin() + first, m_runs.begin() + first + count);
    m_runs.insert(m_runs.begin() + first, std::make_move_iterator(made.begin()), std::make_move_iterator(made.end()));
    findTimedStops();
}

void TranscriptDocument::setTimes(const std::vector<std::pair<double, double>>& times) {
    assert(times.size() == m_runs.size() && "one pair a run");
    for (std::size_t i = 0; i < m_runs.size() && i < times.size(); ++i) {
        m_runs[i].start = times[i].first;
        m_runs[i].end = std::max(times[i].first, times[i].second);
    }
    findTimedStops();
}

const TranscriptDocument& TranscriptDocument::empty() {
    static const TranscriptDocument document;
    return document;
}

// Ends outside the text are clipped, so the result may be empty. It is a view into m_string and
// holds until the text is changed.
std::u16string_view TranscriptDocument::text(TextRange range) const {
    const int start = std::clamp(range.location, 0, length());
    const int end = std::clamp(range.end(), start, length());
    return std::u16string_view(m_string).substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

int TranscriptDocument::composedEnd(int index) const { return composed_character(m_string, index).end(); }

int TranscriptDocument::composedStart(int index) const { return composed_character(m_string, index).location; }

std::optional<int> TranscriptDocument::lastRunAtOrBefore(int index) const {
    // Runs' locations rise, so the last run starting at or before the index is found by halving.
    auto after = std::upper_bound(m_runs.begin(), m_runs.end(), index,
                                  [](int i, const Run& run) { return i < run.range.location; });
    if (after == m_runs.begin()) return std::nullopt;
    return static_cast<int>(after - m_runs.begin()) - 1;
}

// The end counts as inside, so a caret right after the last letter belongs to its word. The
// separator puts the next start one further on, so no position fits two runs: in "Hi you", 2 is in
// Hi and 3 in you.
std::optional<int> TranscriptDocument::runIndex(int index) const {
    const std::optional<int> found = lastRunAtOrBefore(index);
    if (!found) return std::nullopt;
    if (m_runs[static_cast<std::size_t>(*found)].range.end() < index) return std::nullopt;
    return found;
}

// Looks forward first, then back, and gives 0 when there is no run to rest on. With a cut word at
// {3, 1} between Hi and you, a caret at 3 passes both its edges and goes to 5; with the cut word
// last, it goes back to 2.
int TranscriptDocument::validCaret(int index) const {
    const auto usable = [&](int p) {
        const std::optional<int> run = runIndex(p);
        return run && m_runs[static_cast<std::size_t>(*run)].kind != Kind::deleted;
    };
    const int c = std::clamp(index, 0, length());
    if (usable(c)) return c;
    if (c < length()) {
        for (int p = composedEnd(c);; p = composedEnd(p)) {
            if (usable(p)) return p;
            if (p >= length()) break;
        }
    }
    if (c == 0) return 0;
    for (int p = composedStart(c - 1);; p = composedStart(p - 1)) {
        if (usable(p)) return p;
        if (p < 1) break;
    }
    return 0;
}

double TranscriptDocument::time(int index) const {
    if (const std::optional<int> found = runIndex(index)) {
        const Run& run = m_runs[static_cast<std::size_t>(*found)];
        // An empty word has no length to divide by.
        if (run.range.length <= 0) return run.start;
        // Time is spread evenly over the characters: in a run at 10 with length 4, lasting from 2
        // to 3, index 12 gives 2.5.
        return run.start + (run.end - run.start) * (index - run.range.location) / run.range.length;
    }
    // Reached when no run holds the index, such as one past the end of the text: take the next
    // uncut start, else the last uncut end.
    for (const Run& run : m_runs)
        if (run.kind != Kind::deleted && run.range.location > index) return run.start;
    for (auto run = m_runs.rbegin(); run != m_runs.rend(); ++run)
        if (run->kind != Kind::deleted) return run->end;
    return 0;
}

// A time in the gap between two timed runs gives the start of the later one, and a time equal to a
// run's end already belongs to the next. Past the last stop the caret goes after the last uncut
// run.
int TranscriptDocument::index(double time) const {
    // The timed runs' ends rise along the text, so the first one ending after the time is found by halving.
    auto stop = std::upper_bound(m_timedStops.begin(), m_timedStops.end(), time,
                                 [&](double t, int run) { return t < m_runs[static_cast<std::size_t>(run)].end; });
    if (stop != m_timedStops.end()) return m_runs[static_cast<std::size_t>(*stop)].range.location;
    for (auto run = m_runs.rbegin(); run != m_runs.rend(); ++run)
        if (run->kind != Kind::deleted) return run->range.end();
    return 0;
}

std::optional<int> TranscriptDocument::timedRunIndex(double time) const {
    auto stop = std::upper_bound(m_timedStops.begin(), m_timedStops.end(), time,
                                 [&](double t, int run) { return t < m_runs[static_cast<std::size_t>(run)].end; });
    // Here a gap counts as no run: with runs from 0 to 1 and 1.5 to 2, time 1.2 finds the second
    // stop but lies before its start.
    if (stop == m_timedStops.end() || time < m_runs[static_cast<std::size_t>(*stop)].start) return std::nullopt;
    return *stop;
}

// The caret moves by composed characters until it rests on a run that is not cut, or on the edge
// of a cut one when allowed. None means the text ended first.
std::optional<int> TranscriptDocument::nextCaret(int index, bool forward, bool allowDeletedEdges) const {
    int p = 0;
    if (forward) {
        if (index >= length()) return std::nullopt;
        p = composedEnd(std::max(index, 0));
    } else {
        if (index < 1) return std::nullopt;
        p = composedStart(std::min(index, length()) - 1);
    }
    for (;;) {
        if (const std::optional<int> found = lastRunAtOrBefore(p)) {
            const Run& run = m_runs[static_cast<std::size_t>(*found)];
            const bool atEdge = p == run.range.location || p == run.range.end();
            if (p <= run.range.end() && (run.kind != Kind::deleted || (allowDeletedEdges && atEdge))) return p;
        }
        if (forward) {
            if (p >= length()) return std::nullopt;
            p = composedEnd(p);
        } else {
            if (p < 1) return std::nullopt;
            p = composedStart(p - 1);
        }
    }
}

std::optional<int> TranscriptDocument::caretStep(int index, bool forward) const {
    const std::optional<int> p = nextCaret(index, forward, true);
    if (!p) return std::nullopt;
    if (const std::optional<int> found = runIndex(*p)) {
        const Run& run = m_runs[static_cast<std::size_t>(*found)];
        // A pause or cut word is crossed in one step: going forward from 2 in Hi, pause, you lands
        // on 3, the pause's start, and is carried on to 4, its end.
        if (run.kind != Kind::word && run.range.length > 0) {
            if (!forward && *p == run.range.end()) return run.range.location;
            if (forward && *p == run.range.location) return run.range.end();
        }
    }
    return p;
}

// Pauses count as boundaries too. The comparisons are strict, so from the end of one run the caret
// goes to the end of the next instead of staying.
std::optional<int> TranscriptDocument::wordBoundary(int index, bool forward, bool includeDeleted) const {
    if (forward) {
        for (const Run& run : m_runs)
            if ((includeDeleted || run.kind != Kind::deleted) && run.range.end() > index) return run.range.end();
    } else {
        for (auto run = m_runs.rbegin(); run != m_runs.rend(); ++run)
            if ((includeDeleted || run->kind != Kind::deleted) && run->range.location < index)
                return run->range.location;
    }
    return std::nullopt;
}

// A word counts as covered when what is left out holds no letter or digit: "Hello" selected in
// "Hello," covers it, "ello" does not, and neither does the comma alone.
bool TranscriptDocument::selectionCovers(const Run& run, TextRange range) const {
    const TextRange x = intersection(run.range, range);
    if (x.length <= 0 || !has_alphanumeric(text(x))) return false;
    if (x.location > run.range.location &&
        has_alphanumeric(text({run.range.location, x.location - run.range.location})))
        return false;
    if (x.end() == run.range.end()) return true;
    return !has_alphanumeric(text({x.end(), run.range.end() - x.end()}));
}

TranscriptDocument::Coverage TranscriptDocument::runIndices(TextRange range) const {
    Coverage coverage;
    if (range.length < 1) return coverage;
    // Runs ending at or before the range's start are skipped by halving: the text is searched per keystroke.
    auto run = std::lower_bound(m_runs.begin(), m_runs.end(), range.location,
                                [](const Run& r, int location) { return r.range.end() <= location; });
    for (; run != m_runs.end() && run->range.location < range.end(); ++run) {
        if (run->range.end() <= range.location) continue;
        const bool inside = run->range.location >= range.location && run->range.end() <= range.end();
        (inside || (run->kind == Kind::word && selectionCovers(*run, range)) ? coverage.covered
                                                                             : coverage.partlyCovered)
            .push_back(run->item);
    }
    return coverage;
}

// Quotes and closing brackets are peeled off before the last character is tested, so a word typed
// as Yes.) ends a sentence, while one made of such marks alone does not.
bool TranscriptDocument::endsSentence(const Run& run) const {
    if (run.kind != Kind::word) return false;
    static constexpr std::array<char16_t, 7> kClosers = {u'"', u'\'', u'\u201D', u'\u2019', u')', u']', u'\u00BB'};
    std::u16string_view word = text(run.range);
    const auto closer = [](char16_t c) { return std::find(kClosers.begin(), kClosers.end(), c) != kClosers.end(); };
    while (!word.empty() && closer(word.front())) word.remove_prefix(1);
    while (!word.empty() && closer(word.back())) word.remove_suffix(1);
    if (word.empty()) return false;
    const char16_t last = word.back();
    return last == u'.' || last == u'!' || last == u'?' || last == u'\u2026';
}

std::optional<TextRange> TranscriptDocument::sentenceRange(int index) const {
    std::optional<int> found = runIndex(index);
    if (!found) found = runIndex(validCaret(index));
    if (!found) return std::nullopt;
    const auto at = [&](int i) -> const Run& { return m_runs[static_cast<std::size_t>(i)]; };
    const std::string& segment = at(*found).segmentId;
    // The walk back stops after a run that ends a sentence, the walk forward on one, and neither
    // leaves the segment.
    int first = *found;
    while (first >= 1 && at(first - 1).segmentId == segment && !endsSentence(at(first - 1))) --first;
    int last = *found;
    while (last + 1 < static_cast<int>(m_runs.size()) && at(last + 1).segmentId == segment && !endsSentence(at(last)))
        ++last;
    while (first < last && at(first).kind != Kind::word) ++first;
    while (first < last && at(last).kind != Kind::word) --last;
    // Pauses and cut words at either end have been dropped by now, while those between words stay
    // in the range. Where there is no word, one run is left.
    return TextRange{at(first).range.location, at(last).range.end() - at(first).range.location};
}

std::u16string TranscriptDocument::plainText(TextRange range) const {
    // Unlike in text(), a range reaching past the end is not clipped and gives nothing.
    if (range.length <= 0 || range.end() > length()) return {};
    std::u16string result;
    std::u16string line;
    const std::string* segment = nullptr;
    bool pending = false;
    const auto flush = [&] {
        if (!result.empty()) result.push_back(u'\n');
        result.append(line);
        line.clear();
        pending = false;
    };
    for (const Run& run : m_runs) {
        if (run.kind != Kind::word) continue;
        const TextRange part = intersection(run.range, range);
        if (part.length <= 0) continue;
        // A line is closed when the segment changes between two words that contribute. Pauses and
        // cut words are skipped before this, so they leave no double spaces.
        if (segment && *segment != run.segmentId && pending) flush();
        if (pending) line.push_back(u' ');
        line.append(text(part));
        pending = true;
        segment = &run.segmentId;
    }
    if (pending) flush();
    return result;
}

}  // namespace tessary::app
