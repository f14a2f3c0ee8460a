/*
 * Writes records as text, in declared or sorted key order, or builds them as JSON values, by
 * choosing at compile time between two paths. OverlayContent goes out as an alternative tagged by
 * "kind"; other records go through their member table.
 */
#include "editcore/core/codec/record_writer.hpp"

#include "editcore/core/codec/document_tables.hpp"

namespace tessary::codec {

template <Order O, class T> void write_record(std::string& out, const T& record) {
    if constexpr (std::is_same_v<T, timeline::OverlayContent>) {
        write_alternative<O>(out, record.value, "kind", kContentKindWords);
    } else {
        write_members<O>(out, record);
    }
}

template <class T> void write_record_pieces(std::string& out, const T& record, PieceSink& sink) {
    if constexpr (std::is_same_v<T, timeline::OverlayContent>) {
        // This branch never touches the sink: the whole content lands in `out` as one run of
        // declaration-order text.
        write_record<Order::declaration>(out, record);
    } else {
        write_members_pieces(out, record, sink);
    }
}

template <class T> json::Value to_value(const T& record) {
    if constexpr (std::is_same_v<T, timeline::OverlayContent>) {
        return alternative_value(record.value, "kind", kContentKindWords);
    } else {
        return members_value(record);
    }
}

std::string to_canonical_json(const timeline::Project& project) {
    std::string out;
    write_canonical(out, project);
    return out;
}

#define TESSARY_CODEC_WRITER(Type)                                                   \
    template void write_record<Order::declaration, Type>(std::string&, const Type&); \
    template void write_record<Order::sorted, Type>(std::string&, const Type&);      \
    template void write_record_pieces<Type>(std::string&, const Type&, PieceSink&);  \
    template json::Value to_value<Type>(const Type&);
// The template bodies live in this source file, so a record type absent from this list has no
// definitions for other translation units to link against.
TESSARY_DOCUMENT_RECORDS(TESSARY_CODEC_WRITER)
#undef TESSARY_CODEC_WRITER

}  // namespace tessary::codec
