#include "editcore/core/compile/frozen_units.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>

namespace tessary::compile {
namespace {

// Numbers as 7-bit groups, lowest first, the top bit set on every group but the last.
void put_number(std::string& out, std::uint64_t number) {
    while (number >= 0x80) {
        out.push_back(static_cast<char>((number & 0x7f) | 0x80));
        number >>= 7;
    }
    out.push_back(static_cast<char>(number));
}

// Signed numbers with their sign in the lowest bit, so that small magnitudes stay short either way.
std::uint64_t zigzag(std::int64_t number) {
    return (static_cast<std::uint64_t>(number) << 1) ^ static_cast<std::uint64_t>(number >> 63);
}
std::int64_t unzigzag(std::uint64_t stored) { return static_cast<std::int64_t>((stored >> 1) ^ (~(stored & 1) + 1)); }

// Which run of times a time continues: a unit's source times follow the unit before's, and so do its timeline
// times and its pause bounds.
enum class TimeRun { source, timeline, bounds };

// Times written as the difference from the last time of their run when they share its timescale (a word starts
// where the one before ended), else as value and timescale; the number's lowest bit tells which. Every time is
// within the safe-integer range, so differences and their marks fit.
class TimeWriter {
public:
    void put(std::string& out, TimeRun run, time::MediaTime time) {
        time::MediaTime& last = m_last[static_cast<int>(run)];
        if (time.timescale == last.timescale) {
            put_number(out, zigzag(time.value - last.value) << 1);
        } else {
            put_number(out, zigzag(time.value) << 1 | 1);
            put_number(out, static_cast<std::uint64_t>(time.timescale));
        }
        last = time;
    }
    void put(std::string& out, TimeRun run, const time::TimeRange& range) {
        put(out, run, range.start);
        put(out, run, range.end);
    }
    [[nodiscard]] time::MediaTime last(int run) const { return m_last[run]; }

private:
    time::MediaTime m_last[3];
};

constexpr std::size_t kDigestDigits = 64;

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Gives each distinct text a number, in order of first use, and writes it once.
class TextTable {
public:
    explicit TextTable(std::string& texts) : m_texts(texts) {}

    void put(std::string& out, std::string_view text) {
        const auto [found, added] = m_numbers.try_emplace(text, static_cast<std::uint32_t>(m_numbers.size()));
        if (added) put_text(text);
        put_number(out, found->second);
    }
    [[nodiscard]] std::uint32_t count() const { return static_cast<std::uint32_t>(m_numbers.size()); }

private:
    // A derived id (a word of lowercase letters, "-", then a digest in 64 lowercase hex digits) keeps its digest as
    // 32 bytes; every other text its bytes. The length's lowest bit tells which.
    void put_text(std::string_view text) {
        const std::size_t dash = text.size() - kDigestDigits - 1;
        if (text.size() > kDigestDigits + 1 && text[dash] == '-' &&
            std::ranges::all_of(text.substr(0, dash), [](char c) { return c >= 'a' && c <= 'z'; }) &&
            std::ranges::all_of(text.substr(dash + 1), [](char c) { return hex_value(c) >= 0; })) {
            put_number(m_texts, dash << 1 | 1);
            m_texts.append(text.substr(0, dash));
            for (std::size_t i = dash + 1; i < text.size(); i += 2)
                m_texts.push_back(static_cast<char>(hex_value(text[i]) << 4 | hex_value(text[i + 1])));
            return;
        }
        put_number(m_texts, text.size() << 1);
        m_texts.append(text);
    }

    std::string& m_texts;
    std::unordered_map<std::string_view, std::uint32_t> m_numbers;  // views of the units being frozen
};

// Reads back what the functions above wrote; the bytes are this file's own, so they are not checked.
class Reader {
public:
    explicit Reader(std::string_view bytes) : m_at(bytes.data()), m_end(bytes.data() + bytes.size()) {}
    // Reading on from where the writer's runs of times stood at `last`.
    Reader(std::string_view bytes, const time::MediaTime (&last)[3]) : Reader(bytes) {
        std::ranges::copy(last, m_last);
    }

    std::uint64_t number() {
        std::uint64_t number = 0;
        int shift = 0;
        while (true) {
            assert(m_at < m_end && "a frozen number runs past its block");
            const auto byte = static_cast<unsigned char>(*m_at++);
            number |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
            if ((byte & 0x80) == 0) return number;
            shift += 7;
        }
    }
    time::MediaTime time(TimeRun run) {
        time::MediaTime& last = m_last[static_cast<int>(run)];
        const std::uint64_t stored = number();
        if ((stored & 1) == 0) {
            last.value += unzigzag(stored >> 1);
        } else {
            last.value = unzigzag(stored >> 1);
            last.timescale = static_cast<std::int64_t>(number());
        }
        return last;
    }
    time::TimeRange range(TimeRun run) {
        const time::MediaTime start = time(run);
        return time::TimeRange{start, time(run)};
    }
    std::string_view bytes(std::size_t count) {
        assert(static_cast<std::size_t>(m_end - m_at) >= count && "a frozen text runs past its block");
        const std::string_view read(m_at, count);
        m_at += count;
        return read;
    }
    std::uint8_t byte() { return static_cast<std::uint8_t>(*m_at++); }
    [[nodiscard]] bool done() const { return m_at == m_end; }

private:
    const char* m_at;
    const char* m_end;
    time::MediaTime m_last[3];  // as TimeWriter keeps them
};

// What a unit's few small fields pack into one byte.
constexpr std::uint8_t kPartial = 1;
constexpr std::uint8_t kHasCut = 2;
constexpr std::uint8_t kHasPauseBounds = 4;
constexpr std::uint8_t kAsWord = 8;  // its shared fields are those of a word of the clip, named by its number
constexpr int kKindShift = 4;

// Whether the element's fields that words have too are those of `word`: true of every element of a word that
// plays, which the compiler makes from the word.
bool as_word(const TranscriptElement& element, const ProjectedWord& word) {
    return element.id == word.id && element.occurrence_id == word.occurrence_id &&
           element.segment_id == word.segment_id && element.transcript_id == word.transcript_id &&
           element.atom_ids == word.atom_ids && element.text == word.text && element.source == word.source &&
           element.timeline == word.timeline;
}

template <class Unit> void put_shared_fields(std::string& out, TextTable& texts, TimeWriter& times, const Unit& unit) {
    texts.put(out, unit.id);
    texts.put(out, unit.occurrence_id);
    texts.put(out, unit.segment_id);
    texts.put(out, unit.transcript_id);
    put_number(out, unit.atom_ids.size());
    for (const std::string& atom : unit.atom_ids) texts.put(out, atom);
    texts.put(out, unit.text);
    times.put(out, TimeRun::source, unit.source);
    times.put(out, TimeRun::timeline, unit.timeline);
}

void read_shared_fields(Reader& reader, FrozenFields& fields) {
    fields.id = static_cast<std::uint32_t>(reader.number());
    fields.occurrence_id = static_cast<std::uint32_t>(reader.number());
    fields.segment_id = static_cast<std::uint32_t>(reader.number());
    fields.transcript_id = static_cast<std::uint32_t>(reader.number());
    fields.atom_ids.resize(reader.number());
    for (std::uint32_t& atom : fields.atom_ids) atom = static_cast<std::uint32_t>(reader.number());
    fields.text = static_cast<std::uint32_t>(reader.number());
    fields.source = reader.range(TimeRun::source);
    fields.timeline = reader.range(TimeRun::timeline);
}

void copy_shared_fields(const FrozenFields& word, FrozenFields& element) {
    element.id = word.id;
    element.occurrence_id = word.occurrence_id;
    element.segment_id = word.segment_id;
    element.transcript_id = word.transcript_id;
    element.atom_ids = word.atom_ids;
    element.text = word.text;
    element.source = word.source;
    element.timeline = word.timeline;
}

// A record's fields from the fields that name its texts. Assigned in place: a record filled again and again
// keeps the room its texts had.
template <class Unit>
void fill_shared_fields(const FrozenFields& fields, const std::vector<std::string_view>& texts, Unit& unit) {
    unit.id = texts[fields.id];
    unit.occurrence_id = texts[fields.occurrence_id];
    unit.segment_id = texts[fields.segment_id];
    unit.transcript_id = texts[fields.transcript_id];
    unit.atom_ids.resize(fields.atom_ids.size());
    for (std::size_t i = 0; i < fields.atom_ids.size(); ++i) unit.atom_ids[i] = texts[fields.atom_ids[i]];
    unit.text = texts[fields.text];
    unit.source = fields.source;
    unit.timeline = fields.timeline;
    unit.partial = fields.partial;
}

}  // namespace

FrozenUnits FrozenUnits::freeze(const UnitRecords& units) {
    FrozenUnits frozen;
    frozen.m_spans = units.spans;
    frozen.m_origin = units.origin;
    frozen.m_word_count = static_cast<std::uint32_t>(units.words.size());
    frozen.m_element_count = static_cast<std::uint32_t>(units.elements.size());
    TextTable texts(frozen.m_texts);
    TimeWriter times;
    std::string& out = frozen.m_records;
    for (const ProjectedWord& word : units.words) {
        put_shared_fields(out, texts, times, word);
        out.push_back(static_cast<char>((word.partial ? kPartial : 0) | (static_cast<int>(word.kind) << kKindShift)));
    }
    frozen.m_elements_at = static_cast<std::uint32_t>(out.size());
    for (int run = 0; run < 3; ++run) frozen.m_elements_after[run] = times.last(run);
    // Elements and words of one clip follow the source alike, so the word an element was made from is found by
    // looking on from the last one found.
    std::size_t next_word = 0;
    for (const TranscriptElement& element : units.elements) {
        std::optional<std::size_t> word;
        for (std::size_t at = next_word; at < units.words.size() && at < next_word + 4; ++at) {
            if (as_word(element, units.words[at])) {
                word = at;
                next_word = at + 1;
                break;
            }
        }
        out.push_back(static_cast<char>((element.partial ? kPartial : 0) | (element.cut_id ? kHasCut : 0) |
                                        (element.pause_bounds ? kHasPauseBounds : 0) | (word ? kAsWord : 0) |
                                        (static_cast<int>(element.kind) << kKindShift)));
        if (word) {
            put_number(out, *word);
        } else {
            put_shared_fields(out, texts, times, element);
        }
        if (element.cut_id) texts.put(out, *element.cut_id);
        if (element.pause_bounds) times.put(out, TimeRun::bounds, *element.pause_bounds);
        texts.put(out, element.sentence_id);
    }
    frozen.m_text_count = texts.count();
    frozen.m_records.shrink_to_fit();
    frozen.m_texts.shrink_to_fit();
    return frozen;
}

namespace {

// Each byte of a digest as its two lowercase hex digits.
constexpr auto kHexPairs = [] {
    std::array<std::array<char, 2>, 256> pairs{};
    constexpr char kDigits[] = "0123456789abcdef";
    for (std::size_t byte = 0; byte < pairs.size(); ++byte) pairs[byte] = {kDigits[byte >> 4], kDigits[byte & 15]};
    return pairs;
}();

// The texts of a frozen clip written out in `expanded`, made once at its final room, and viewed where they lie
// there.
std::vector<std::string_view> expand_texts(const FrozenUnits& frozen, std::string& expanded) {
    std::vector<FrozenText> packed;
    frozen.list_texts(packed);
    std::size_t room = 0;
    for (const FrozenText& text : packed) room += text.size();
    expanded.resize(room);
    std::vector<std::string_view> texts;
    texts.reserve(packed.size());
    char* at = expanded.data();
    for (const FrozenText& text : packed) {
        char* const start = at;
        at = text.digest.empty() ? std::ranges::copy(text.bytes, at).out : text.put_derived_id(at);
        texts.emplace_back(start, static_cast<std::size_t>(at - start));
    }
    assert(at == expanded.data() + expanded.size() && "the texts fill the room made for them");
    return texts;
}

void read_word(Reader& reader, FrozenFields& word) {
    read_shared_fields(reader, word);
    const std::uint8_t flags = reader.byte();
    word.partial = (flags & kPartial) != 0;
    word.kind = static_cast<std::uint8_t>(flags >> kKindShift);
}

}  // namespace

char* FrozenText::put_derived_id(char* at) const {
    at = std::ranges::copy(bytes, at).out;
    *at++ = '-';
    for (const char byte : digest) at = std::ranges::copy(kHexPairs[static_cast<unsigned char>(byte)], at).out;
    return at;
}

void FrozenUnits::list_texts(std::vector<FrozenText>& texts) const {
    texts.clear();
    texts.reserve(m_text_count);
    Reader reader(m_texts);
    while (!reader.done()) {
        const std::uint64_t length = reader.number();
        const std::string_view bytes = reader.bytes(length >> 1);
        texts.push_back({bytes, (length & 1) != 0 ? reader.bytes(kDigestDigits / 2) : std::string_view()});
    }
    assert(texts.size() == m_text_count);
}

void FrozenUnits::each_word_fields(const std::function<void(const FrozenFields&)>& visit) const {
    Reader reader(std::string_view(m_records).substr(0, m_elements_at));
    FrozenFields word;
    for (std::uint32_t i = 0; i < m_word_count; ++i) {
        read_word(reader, word);
        visit(word);
    }
    assert(reader.done() && "a frozen block holds exactly its words before its elements");
}

void FrozenUnits::each_element_fields(const std::function<void(const FrozenFields&)>& visit) const {
    // The words an element names come in order: they are read on alongside.
    Reader words(std::string_view(m_records).substr(0, m_elements_at));
    FrozenFields word;
    std::size_t next_word = 0;
    Reader reader(std::string_view(m_records).substr(m_elements_at), m_elements_after);
    FrozenFields element;
    for (std::uint32_t i = 0; i < m_element_count; ++i) {
        const std::uint8_t flags = reader.byte();
        if ((flags & kAsWord) != 0) {
            const std::uint64_t named = reader.number();
            assert(named >= next_word && named < m_word_count && "an element names a word after the one before");
            for (; next_word <= named; ++next_word) read_word(words, word);
            copy_shared_fields(word, element);
        } else {
            read_shared_fields(reader, element);
        }
        element.partial = (flags & kPartial) != 0;
        element.kind = static_cast<std::uint8_t>(flags >> kKindShift);
        if ((flags & kHasCut) != 0) {
            element.cut_id = static_cast<std::uint32_t>(reader.number());
        } else {
            element.cut_id.reset();
        }
        if ((flags & kHasPauseBounds) != 0) {
            element.pause_bounds = reader.range(TimeRun::bounds);
        } else {
            element.pause_bounds.reset();
        }
        element.sentence_id = static_cast<std::uint32_t>(reader.number());
        visit(element);
    }
    assert(reader.done() && "a frozen block holds exactly its units");
}

void FrozenUnits::each_word(const std::function<void(const ProjectedWord&)>& visit) const {
    std::string expanded;
    const std::vector<std::string_view> texts = expand_texts(*this, expanded);
    ProjectedWord word;
    each_word_fields([&](const FrozenFields& fields) {
        fill_shared_fields(fields, texts, word);
        word.kind = static_cast<timeline::AtomKind>(fields.kind);
        visit(word);
    });
}

void FrozenUnits::each_element(const std::function<void(const TranscriptElement&)>& visit) const {
    std::string expanded;
    const std::vector<std::string_view> texts = expand_texts(*this, expanded);
    TranscriptElement element;
    each_element_fields([&](const FrozenFields& fields) {
        fill_shared_fields(fields, texts, element);
        element.kind = static_cast<ElementKind>(fields.kind);
        if (fields.cut_id) {
            element.cut_id.emplace(texts[*fields.cut_id]);
        } else {
            element.cut_id.reset();
        }
        element.pause_bounds = fields.pause_bounds;
        element.sentence_id = texts[fields.sentence_id];
        visit(element);
    });
}

UnitRecords FrozenUnits::thaw() const {
    UnitRecords units{m_spans, {}, {}, m_origin};
    units.words.reserve(m_word_count);
    each_word([&](const ProjectedWord& word) { units.words.push_back(word); });
    units.elements.reserve(m_element_count);
    each_element([&](const TranscriptElement& element) { units.elements.push_back(element); });
    return units;
}

PieceUnits::PieceUnits(UnitRecords records)
    : m_spans(nullptr),
      m_origin(records.origin),
      m_word_count(records.words.size()),
      m_element_count(records.elements.size()) {
    const auto* made = new UnitRecords(std::move(records));
    m_spans = &made->spans;
    m_records.store(made, std::memory_order_release);
}

PieceUnits::PieceUnits(std::shared_ptr<const FrozenUnits> frozen)
    : m_frozen(std::move(frozen)),
      m_spans(&m_frozen->spans()),
      m_origin(m_frozen->origin()),
      m_word_count(m_frozen->word_count()),
      m_element_count(m_frozen->element_count()) {}

PieceUnits::~PieceUnits() { delete m_records.load(std::memory_order_acquire); }

const UnitRecords& PieceUnits::thaw() const {
    auto made = std::make_unique<const UnitRecords>(m_frozen->thaw());
    const UnitRecords* expected = nullptr;
    // Two readers may thaw at once: the first to finish keeps its records, the other reads those.
    if (m_records.compare_exchange_strong(expected, made.get(), std::memory_order_acq_rel)) return *made.release();
    return *expected;
}

namespace {

// Whether `unit`, placed at `timeline`, equals `against`. Units compiled at the same times are equal placed when
// they are equal as compiled; only units the pieces place differently are copied to their places, which under the
// sanitizers costs more than the comparison.
template <class Unit> bool same_placed(const Unit& unit, const time::TimeRange& timeline, const Placed<Unit>& against) {
    if (timeline != against.timeline) return false;
    if (unit.timeline == against->timeline) return unit == *against;
    Unit copy = unit;
    copy.timeline = timeline;
    return copy == against.value();
}

// The units of one kind of two pieces that hold as many, compared one by one. A packed piece is read in place
// (reading it would otherwise keep records of it for as long as the plan lives).
template <class Unit> bool same_piece_units(const PlanPiece& a, const PlanPiece& b) {
    const FrozenUnits* frozen = a.units->still_frozen();
    const PlanPiece* read = &a;
    const PlanPiece* other = &b;
    if (frozen == nullptr) {
        frozen = b.units->still_frozen();
        std::swap(read, other);
    }
    const PieceView<Unit> against(*other);
    bool same = true;
    std::size_t at = 0;
    const auto compare = [&](const Unit& unit) {
        same = same && same_placed(unit, read->place(unit.timeline), against[at]);
        ++at;
    };
    if constexpr (std::is_same_v<Unit, RenderSpan>) {
        for (const RenderSpan& span : read->units->spans()) compare(span);
    } else if (frozen == nullptr) {
        for (const Unit& unit : units_of<Unit>(*read->units)) compare(unit);
    } else if constexpr (std::is_same_v<Unit, ProjectedWord>) {
        frozen->each_word(compare);
    } else {
        frozen->each_element(compare);
    }
    return same;
}

bool same_piece(const PlanPiece& a, const PlanPiece& b) {
    if (a.units == b.units && a.start == b.start) return true;
    const FrozenUnits* frozen_a = a.units->frozen_form().get();
    const FrozenUnits* frozen_b = b.units->frozen_form().get();
    if (frozen_a != nullptr && frozen_b != nullptr && a.start == b.start && frozen_a->origin() == frozen_b->origin()) {
        if (*frozen_a == *frozen_b) return true;
        // Placed where their own times place them, units differ exactly where they differ as compiled; placed
        // later, times that differ only in their timescale become one time, so they are compared one by one.
        if (a.start == frozen_a->origin()) return false;
    }
    return same_piece_units<RenderSpan>(a, b) && same_piece_units<ProjectedWord>(a, b) &&
           same_piece_units<TranscriptElement>(a, b);
}

// The units of one kind of two plans in plan order, however their pieces divide them.
template <class Unit> bool same_units(const PlanUnits<Unit>& a, const PlanUnits<Unit>& b) {
    if (a.size() != b.size()) return false;
    auto other = b.begin();
    for (const Placed<Unit> unit : a) {
        if (!same_placed(*unit, unit.timeline, *other++)) return false;
    }
    return true;
}

}  // namespace

bool RenderPlan::same_pieces(const std::vector<PlanPiece>& a, const std::vector<PlanPiece>& b) {
    const bool divided_alike = std::ranges::equal(a, b, [](const PlanPiece& x, const PlanPiece& y) {
        return x.units->spans().size() == y.units->spans().size() && x.units->word_count() == y.units->word_count() &&
               x.units->element_count() == y.units->element_count();
    });
    if (divided_alike) return std::ranges::equal(a, b, same_piece);
    return same_units(PlanUnits<RenderSpan>(a), PlanUnits<RenderSpan>(b)) &&
           same_units(PlanUnits<ProjectedWord>(a), PlanUnits<ProjectedWord>(b)) &&
           same_units(PlanUnits<TranscriptElement>(a), PlanUnits<TranscriptElement>(b));
}

}  // namespace tessary::compile
