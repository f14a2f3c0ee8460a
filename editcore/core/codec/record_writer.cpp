#include "editcore/core/codec/record_writer.hpp"

#include "editcore/core/codec/document_tables.hpp"

namespace tessary::codec {

template <class T> void write_canonical(std::string& out, const T& record) {
    if constexpr (std::is_same_v<T, timeline::OverlayContent>) {
        write_alternative<Order::declaration>(out, record.value, "kind", kContentKindWords);
    } else {
        write_members<Order::declaration>(out, record);
    }
}

template <class T> void write_snapshot(std::string& out, const T& record) {
    if constexpr (std::is_same_v<T, timeline::OverlayContent>) {
        write_alternative<Order::sorted>(out, record.value, "kind", kContentKindWords);
    } else {
        write_members<Order::sorted>(out, record);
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

#define TESSARY_CODEC_WRITER(Type)                                  \
    template void write_canonical<Type>(std::string&, const Type&); \
    template void write_snapshot<Type>(std::string&, const Type&);  \
    template json::Value to_value<Type>(const Type&);

TESSARY_CODEC_WRITER(time::MediaTime)
TESSARY_CODEC_WRITER(time::TimeRange)
TESSARY_CODEC_WRITER(timeline::Locator)
TESSARY_CODEC_WRITER(timeline::Asset)
TESSARY_CODEC_WRITER(timeline::SphericalView)
TESSARY_CODEC_WRITER(timeline::Transform)
TESSARY_CODEC_WRITER(timeline::Omission)
TESSARY_CODEC_WRITER(timeline::PauseEdit)
TESSARY_CODEC_WRITER(timeline::MainSegment)
TESSARY_CODEC_WRITER(timeline::OverlayContent)
TESSARY_CODEC_WRITER(timeline::Overlay)
TESSARY_CODEC_WRITER(timeline::Atom)
TESSARY_CODEC_WRITER(timeline::Transcript)
TESSARY_CODEC_WRITER(timeline::Correction)
TESSARY_CODEC_WRITER(timeline::CaptionBreak)
TESSARY_CODEC_WRITER(timeline::CaptionOverride)
TESSARY_CODEC_WRITER(timeline::CaptionSettings)
TESSARY_CODEC_WRITER(timeline::Output)
TESSARY_CODEC_WRITER(timeline::Project)

#undef TESSARY_CODEC_WRITER

}  // namespace tessary::codec
