#include "editcore/core/codec/record_reader.hpp"

#include "base/try.hpp"
#include "editcore/core/codec/document_tables.hpp"
#include "editcore/core/json/record_reader.hpp"

namespace tessary::codec {
namespace {

using json::HeldValue;
using json::ReadResult;
using json::TextReader;

constexpr std::string_view kContentExpecting = "internally tagged enum OverlayContent";

// The tag and the other members of a content object or array.
template <class In> ReadResult<std::size_t> split_content(In& in, json::HeldDocument& rest) {
    return json::read_tagged(in, "kind", kContentKindWords, kContentExpecting, rest);
}

}  // namespace

template <class T, class In> ReadResult<T> read_value(In& in) {
    if constexpr (std::is_same_v<T, time::MediaTime>) {
        const time::MediaTime wire = TRY(read_members<time::MediaTime>(in));
        // Checked only once the whole object is read, so its own key errors come first.
        auto time = time::MediaTime::create(wire.value, wire.timescale);
        if (!time) return std::unexpected(json::unpositioned(std::move(time).error().message));
        return *time;
    } else if constexpr (std::is_same_v<T, timeline::OverlayContent>) {
        // The variant is known only once the tag is found, which may come last: the other members are held
        // aside and read after the whole value. Their failures therefore surface after it, without a position
        // of their own; the enclosing record attaches the one it has reached.
        json::HeldDocument rest;
        const std::size_t tag = TRY(split_content(in, rest));
        return timeline::OverlayContent{TRY(read_alternative<decltype(timeline::OverlayContent::value)>(tag, rest))};
    } else {
        return read_members<T>(in);
    }
}

// Both inputs of every record.
#define TESSARY_CODEC_READER(Type)                                       \
    template ReadResult<Type> read_value<Type, TextReader>(TextReader&); \
    template ReadResult<Type> read_value<Type, const HeldValue>(const HeldValue&);
TESSARY_DOCUMENT_RECORDS(TESSARY_CODEC_READER)
#undef TESSARY_CODEC_READER

}  // namespace tessary::codec
