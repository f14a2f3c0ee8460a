#include "editcore/core/codec/record_reader.hpp"

#include <array>

#include "base/try.hpp"
#include "editcore/core/json/record_reader.hpp"

namespace tessary::codec {
namespace {

using json::Field;
using json::HeldValue;
using json::IntegerKind;
using json::Presence;
using json::ReadResult;
using json::RecordSpec;
using json::TextReader;

constexpr Presence kOptional = Presence::optional;
constexpr Presence kDefaulted = Presence::defaulted;

constexpr std::array kWireFields = {Field{"value"}, Field{"timescale"}};
constexpr RecordSpec kWire{"struct Wire", kWireFields};
constexpr std::array kTimeRangeFields = {Field{"start"}, Field{"end"}};
constexpr RecordSpec kTimeRange{"struct TimeRange", kTimeRangeFields};
constexpr std::array kLocatorFields = {Field{"kind"}, Field{"path"}};
constexpr RecordSpec kLocator{"struct Locator", kLocatorFields};
constexpr std::array kAssetFields = {Field{"id"},
                                     Field{"name"},
                                     Field{"kind"},
                                     Field{"locator"},
                                     Field{"duration"},
                                     Field{"width"},
                                     Field{"height"},
                                     Field{"hasAudio"},
                                     Field{"contentHash", kOptional},
                                     Field{"projection", kOptional}};
constexpr RecordSpec kAsset{"struct Asset", kAssetFields};
constexpr std::array kSphericalViewFields = {Field{"yaw"}, Field{"pitch"}, Field{"roll"}, Field{"verticalFov"}};
constexpr RecordSpec kSphericalView{"struct SphericalView", kSphericalViewFields};
constexpr std::array kTransformFields = {
    Field{"x"}, Field{"y"}, Field{"scale"}, Field{"fit"}, Field{"sphere", kOptional}, Field{"reframe", kOptional}};
constexpr RecordSpec kTransform{"struct Transform", kTransformFields};
constexpr std::array kOmissionFields = {Field{"id"}, Field{"source"}, Field{"transcriptId"}, Field{"atomIds"}};
constexpr RecordSpec kOmission{"struct Omission", kOmissionFields};
constexpr std::array kPauseEditFields = {Field{"transcriptId"}, Field{"atomId"}, Field{"retained"}};
constexpr RecordSpec kPauseEdit{"struct PauseEdit", kPauseEditFields};
constexpr std::array kMainSegmentFields = {Field{"id"},     Field{"occurrenceId"},   Field{"assetId"},
                                           Field{"source"}, Field{"originalSource"}, Field{"omissions"},
                                           Field{"pauses"}, Field{"showVideo"},      Field{"playAudio"},
                                           Field{"volume"}, Field{"transform"}};
constexpr RecordSpec kMainSegment{"struct MainSegment", kMainSegmentFields};
constexpr std::array kMediaFields = {Field{"assetId"}, Field{"sourceStart"}};
constexpr RecordSpec kMedia{"struct variant OverlayContent::Media", kMediaFields};
constexpr std::array kTextFields = {Field{"text"}, Field{"fontSize"}, Field{"maxWidth"}, Field{"elapsed"},
                                    Field{"typewriterCps", kOptional}};
constexpr RecordSpec kText{"struct variant OverlayContent::Text", kTextFields};
constexpr std::array kOverlayFields = {Field{"id"},        Field{"parentId"},  Field{"anchor"}, Field{"content"},
                                       Field{"showVideo"}, Field{"playAudio"}, Field{"volume"}, Field{"transform"}};
constexpr RecordSpec kOverlay{"struct Overlay", kOverlayFields};
constexpr std::array kAtomFields = {Field{"id"}, Field{"text"}, Field{"range"}, Field{"kind"}};
constexpr RecordSpec kAtom{"struct Atom", kAtomFields};
constexpr std::array kTranscriptFields = {
    Field{"id"},     Field{"assetId"}, Field{"generation"},     Field{"contentHash", kOptional},
    Field{"engine"}, Field{"model"},   Field{"boundaryPolicy"}, Field{"language"},
    Field{"atoms"}};
constexpr RecordSpec kTranscript{"struct Transcript", kTranscriptFields};
constexpr std::array kCorrectionFields = {Field{"id"}, Field{"transcriptId"}, Field{"atomIds"}, Field{"text"}};
constexpr RecordSpec kCorrection{"struct Correction", kCorrectionFields};
constexpr std::array kCaptionBreakFields = {Field{"transcriptId"}, Field{"atomId"}};
constexpr RecordSpec kCaptionBreak{"struct CaptionBreak", kCaptionBreakFields};
constexpr std::array kCaptionOverrideFields = {Field{"key"}, Field{"x", kOptional}, Field{"y", kOptional},
                                               Field{"hidden", kOptional}};
constexpr RecordSpec kCaptionOverride{"struct CaptionOverride", kCaptionOverrideFields};
constexpr std::array kCaptionSettingsFields = {Field{"enabled"}, Field{"fontSize"}, Field{"x"}, Field{"y"},
                                               Field{"maxWidth"}};
constexpr RecordSpec kCaptionSettings{"struct CaptionSettings", kCaptionSettingsFields};
constexpr std::array kOutputFields = {Field{"width"}, Field{"height"}, Field{"fps"}, Field{"audioSampleRate"}};
constexpr RecordSpec kOutput{"struct Output", kOutputFields};
constexpr std::array kProjectFields = {Field{"schemaVersion"},
                                       Field{"id"},
                                       Field{"title"},
                                       Field{"revision"},
                                       Field{"assets"},
                                       Field{"assetTitles", kDefaulted},
                                       Field{"main"},
                                       Field{"overlays"},
                                       Field{"transcripts"},
                                       Field{"corrections"},
                                       Field{"captionSettings"},
                                       Field{"captionOverrides"},
                                       Field{"captionBreaks", kDefaulted},
                                       Field{"assetColors", kDefaulted},
                                       Field{"output"}};
constexpr RecordSpec kProject{"struct Project", kProjectFields};

constexpr std::array<std::string_view, 2> kAssetKindWords = {"video", "image"};
constexpr std::array<std::string_view, 2> kProjectionWords = {"equirectangular", "insta360_dual_fisheye"};
constexpr std::array<std::string_view, 2> kLocatorKindWords = {"external", "relative"};
constexpr std::array<std::string_view, 2> kFitWords = {"fit", "fill"};
constexpr std::array<std::string_view, 1> kReframeWords = {"subject"};
constexpr std::array<std::string_view, 2> kAtomKindWords = {"word", "pause"};
constexpr std::array<std::string_view, 2> kContentKindWords = {"media", "text"};

template <class Enum, class In> ReadResult<Enum> read_enum(In& in, std::span<const std::string_view> words) {
    return static_cast<Enum>(TRY(json::read_word(in, words)));
}

template <class In> ReadResult<std::uint32_t> read_u32(In& in) {
    return static_cast<std::uint32_t>(TRY(json::read_unsigned(in, IntegerKind::u32)));
}

// Reads every element of a list with `read_one`.
template <class In, class ReadOne> auto read_list_of(In& in, ReadOne&& read_one)
    -> ReadResult<std::vector<typename std::invoke_result_t<ReadOne, In&>::value_type>> {
    std::vector<typename std::invoke_result_t<ReadOne, In&>::value_type> list;
    TRY_VOID(json::read_list(in, [&](auto& element) -> ReadResult<void> {
        list.push_back(TRY(read_one(element)));
        return {};
    }));
    return list;
}

// Builds the variant chosen by `tag` from the members held aside while its union was read.
ReadResult<timeline::OverlayContent> read_content_variant(std::size_t tag, const HeldValue& rest) {
    if (tag == 0) {
        timeline::OverlayContent::Media media;
        TRY_VOID(json::read_record(rest, kMedia, [&](std::size_t field, const HeldValue& v) -> ReadResult<void> {
            if (field == 0) {
                media.asset_id = TRY(json::read_string(v));
            } else {
                media.source_start = TRY(read_time(v));
            }
            return {};
        }));
        return timeline::OverlayContent{media};
    }
    timeline::OverlayContent::Text text;
    TRY_VOID(json::read_record(rest, kText, [&](std::size_t field, const HeldValue& v) -> ReadResult<void> {
        switch (field) {
        case 0: text.text = TRY(json::read_string(v)); break;
        case 1: text.font_size = TRY(json::read_f64(v)); break;
        case 2: text.max_width = TRY(json::read_f64(v)); break;
        case 3: text.elapsed = TRY(read_time(v)); break;
        default:
            text.typewriter_cps = TRY(json::read_optional(v, [](const HeldValue& x) { return json::read_f64(x); }));
        }
        return {};
    }));
    return timeline::OverlayContent{std::move(text)};
}

constexpr std::string_view kContentExpecting = "internally tagged enum OverlayContent";

// The tag and the other members of a content object or array, from the text.
ReadResult<std::size_t> split_content(TextReader& in, HeldValue& rest) {
    return json::read_tagged(in, "kind", kContentKindWords, kContentExpecting, rest);
}

ReadResult<std::size_t> split_content(const HeldValue& in, HeldValue& rest) {
    if (in.kind == HeldValue::Kind::array) {
        if (in.elements.empty()) return std::unexpected(json::unpositioned(json::missing_field("kind")));
        rest.kind = HeldValue::Kind::array;
        rest.elements.assign(in.elements.begin() + 1, in.elements.end());
        return json::read_variant_tag(in.elements.front(), kContentKindWords);
    }
    if (in.kind != HeldValue::Kind::object) {
        return std::unexpected(json::unpositioned(json::invalid_type(json::describe(in), kContentExpecting)));
    }
    rest.kind = HeldValue::Kind::object;
    std::optional<std::size_t> tag;
    for (const auto& member : in.members) {
        if (member.first != "kind") {
            rest.members.push_back(member);
            continue;
        }
        if (tag) return std::unexpected(json::unpositioned(json::duplicate_field("kind")));
        tag = TRY(json::read_variant_tag(member.second, kContentKindWords));
    }
    if (!tag) return std::unexpected(json::unpositioned(json::missing_field("kind")));
    return *tag;
}

}  // namespace

template <class In> ReadResult<time::MediaTime> read_time(In& in) {
    std::int64_t value = 0;
    std::int64_t timescale = 0;
    TRY_VOID(json::read_record(in, kWire, [&](std::size_t field, auto& v) -> ReadResult<void> {
        (field == 0 ? value : timescale) = TRY(json::read_i64(v));
        return {};
    }));
    // Checked only once the whole object is read, so its own key errors come first.
    auto time = time::MediaTime::create(value, timescale);
    if (!time) return std::unexpected(json::unpositioned(std::move(time).error().message));
    return *time;
}

template <class In> ReadResult<time::TimeRange> read_time_range(In& in) {
    time::TimeRange range;
    TRY_VOID(json::read_record(in, kTimeRange, [&](std::size_t field, auto& v) -> ReadResult<void> {
        (field == 0 ? range.start : range.end) = TRY(read_time(v));
        return {};
    }));
    return range;
}

template <class In> ReadResult<timeline::Locator> read_locator(In& in) {
    timeline::Locator locator;
    TRY_VOID(json::read_record(in, kLocator, [&](std::size_t field, auto& v) -> ReadResult<void> {
        if (field == 0) {
            locator.kind = TRY(read_enum<timeline::LocatorKind>(v, kLocatorKindWords));
        } else {
            locator.path = TRY(json::read_string(v));
        }
        return {};
    }));
    return locator;
}

template <class In> ReadResult<timeline::Asset> read_asset(In& in) {
    timeline::Asset asset;
    TRY_VOID(json::read_record(in, kAsset, [&](std::size_t field, auto& v) -> ReadResult<void> {
        switch (field) {
        case 0: asset.id = TRY(json::read_string(v)); break;
        case 1: asset.name = TRY(json::read_string(v)); break;
        case 2: asset.kind = TRY(read_enum<timeline::AssetKind>(v, kAssetKindWords)); break;
        case 3: asset.locator = TRY(read_locator(v)); break;
        case 4: asset.duration = TRY(read_time(v)); break;
        case 5: asset.width = TRY(read_u32(v)); break;
        case 6: asset.height = TRY(read_u32(v)); break;
        case 7: asset.has_audio = TRY(json::read_bool(v)); break;
        case 8: asset.content_hash = TRY(json::read_optional(v, [](auto& x) { return json::read_string(x); })); break;
        default:
            asset.projection = TRY(
                json::read_optional(v, [](auto& x) { return read_enum<timeline::Projection>(x, kProjectionWords); }));
        }
        return {};
    }));
    return asset;
}

template <class In> ReadResult<timeline::SphericalView> read_spherical_view(In& in) {
    timeline::SphericalView view;
    TRY_VOID(json::read_record(in, kSphericalView, [&](std::size_t field, auto& v) -> ReadResult<void> {
        double* const members[] = {&view.yaw, &view.pitch, &view.roll, &view.vertical_fov};
        *members[field] = TRY(json::read_f64(v));
        return {};
    }));
    return view;
}

template <class In> ReadResult<timeline::Transform> read_transform(In& in) {
    timeline::Transform transform;
    TRY_VOID(json::read_record(in, kTransform, [&](std::size_t field, auto& v) -> ReadResult<void> {
        switch (field) {
        case 0: transform.x = TRY(json::read_f64(v)); break;
        case 1: transform.y = TRY(json::read_f64(v)); break;
        case 2: transform.scale = TRY(json::read_f64(v)); break;
        case 3: transform.fit = TRY(read_enum<timeline::Fit>(v, kFitWords)); break;
        case 4: transform.sphere = TRY(json::read_optional(v, [](auto& x) { return read_spherical_view(x); })); break;
        default:
            transform.reframe =
                TRY(json::read_optional(v, [](auto& x) { return read_enum<timeline::Reframe>(x, kReframeWords); }));
        }
        return {};
    }));
    return transform;
}

template <class In> ReadResult<std::vector<std::string>> read_string_list(In& in) {
    return read_list_of(in, [](auto& x) { return json::read_string(x); });
}

template <class In> ReadResult<timeline::Omission> read_omission(In& in) {
    timeline::Omission omission;
    TRY_VOID(json::read_record(in, kOmission, [&](std::size_t field, auto& v) -> ReadResult<void> {
        switch (field) {
        case 0: omission.id = TRY(json::read_string(v)); break;
        case 1: omission.source = TRY(read_time_range(v)); break;
        case 2: omission.transcript_id = TRY(json::read_string(v)); break;
        default: omission.atom_ids = TRY(read_string_list(v));
        }
        return {};
    }));
    return omission;
}

template <class In> ReadResult<timeline::PauseEdit> read_pause_edit(In& in) {
    timeline::PauseEdit pause;
    TRY_VOID(json::read_record(in, kPauseEdit, [&](std::size_t field, auto& v) -> ReadResult<void> {
        switch (field) {
        case 0: pause.transcript_id = TRY(json::read_string(v)); break;
        case 1: pause.atom_id = TRY(json::read_string(v)); break;
        default: pause.retained = TRY(read_time_range(v));
        }
        return {};
    }));
    return pause;
}

template <class In> ReadResult<std::vector<timeline::Omission>> read_omission_list(In& in) {
    return read_list_of(in, [](auto& x) { return read_omission(x); });
}

template <class In> ReadResult<std::vector<timeline::PauseEdit>> read_pause_edit_list(In& in) {
    return read_list_of(in, [](auto& x) { return read_pause_edit(x); });
}

template <class In> ReadResult<timeline::MainSegment> read_main_segment(In& in) {
    timeline::MainSegment segment;
    TRY_VOID(json::read_record(in, kMainSegment, [&](std::size_t field, auto& v) -> ReadResult<void> {
        switch (field) {
        case 0: segment.id = TRY(json::read_string(v)); break;
        case 1: segment.occurrence_id = TRY(json::read_string(v)); break;
        case 2: segment.asset_id = TRY(json::read_string(v)); break;
        case 3: segment.source = TRY(read_time_range(v)); break;
        case 4: segment.original_source = TRY(read_time_range(v)); break;
        case 5: segment.omissions = TRY(read_omission_list(v)); break;
        case 6: segment.pauses = TRY(read_pause_edit_list(v)); break;
        case 7: segment.show_video = TRY(json::read_bool(v)); break;
        case 8: segment.play_audio = TRY(json::read_bool(v)); break;
        case 9: segment.volume = TRY(json::read_f64(v)); break;
        default: segment.transform = TRY(read_transform(v));
        }
        return {};
    }));
    return segment;
}

template <class In> ReadResult<timeline::OverlayContent> read_overlay_content(In& in) {
    // The variant is known only once the tag is found, which may come last: the other members are held
    // aside and read after the whole value. Their failures therefore surface after it, without a position
    // of their own; the enclosing record attaches the one it has reached.
    HeldValue rest;
    const std::size_t tag = TRY(split_content(in, rest));
    return read_content_variant(tag, rest);
}

template <class In> ReadResult<timeline::Overlay> read_overlay(In& in) {
    timeline::Overlay overlay;
    TRY_VOID(json::read_record(in, kOverlay, [&](std::size_t field, auto& v) -> ReadResult<void> {
        switch (field) {
        case 0: overlay.id = TRY(json::read_string(v)); break;
        case 1: overlay.parent_id = TRY(json::read_string(v)); break;
        case 2: overlay.anchor = TRY(read_time_range(v)); break;
        case 3: overlay.content = TRY(read_overlay_content(v)); break;
        case 4: overlay.show_video = TRY(json::read_bool(v)); break;
        case 5: overlay.play_audio = TRY(json::read_bool(v)); break;
        case 6: overlay.volume = TRY(json::read_f64(v)); break;
        default: overlay.transform = TRY(read_transform(v));
        }
        return {};
    }));
    return overlay;
}

template <class In> ReadResult<timeline::Atom> read_atom(In& in) {
    timeline::Atom atom;
    TRY_VOID(json::read_record(in, kAtom, [&](std::size_t field, auto& v) -> ReadResult<void> {
        switch (field) {
        case 0: atom.id = TRY(json::read_string(v)); break;
        case 1: atom.text = TRY(json::read_string(v)); break;
        case 2: atom.range = TRY(read_time_range(v)); break;
        default: atom.kind = TRY(read_enum<timeline::AtomKind>(v, kAtomKindWords));
        }
        return {};
    }));
    return atom;
}

template <class In> ReadResult<timeline::Transcript> read_transcript(In& in) {
    timeline::Transcript transcript;
    TRY_VOID(json::read_record(in, kTranscript, [&](std::size_t field, auto& v) -> ReadResult<void> {
        switch (field) {
        case 0: transcript.id = TRY(json::read_string(v)); break;
        case 1: transcript.asset_id = TRY(json::read_string(v)); break;
        case 2: transcript.generation = TRY(json::read_unsigned(v, IntegerKind::u64)); break;
        case 3:
            transcript.content_hash = TRY(json::read_optional(v, [](auto& x) { return json::read_string(x); }));
            break;
        case 4: transcript.engine = TRY(json::read_string(v)); break;
        case 5: transcript.model = TRY(json::read_string(v)); break;
        case 6: transcript.boundary_policy = TRY(json::read_string(v)); break;
        case 7: transcript.language = TRY(json::read_string(v)); break;
        default: transcript.atoms = TRY(read_list_of(v, [](auto& x) { return read_atom(x); }));
        }
        return {};
    }));
    return transcript;
}

template <class In> ReadResult<timeline::Correction> read_correction(In& in) {
    timeline::Correction correction;
    TRY_VOID(json::read_record(in, kCorrection, [&](std::size_t field, auto& v) -> ReadResult<void> {
        switch (field) {
        case 0: correction.id = TRY(json::read_string(v)); break;
        case 1: correction.transcript_id = TRY(json::read_string(v)); break;
        case 2: correction.atom_ids = TRY(read_string_list(v)); break;
        default: correction.text = TRY(json::read_string(v));
        }
        return {};
    }));
    return correction;
}

template <class In> ReadResult<timeline::CaptionBreak> read_caption_break(In& in) {
    timeline::CaptionBreak caption_break;
    TRY_VOID(json::read_record(in, kCaptionBreak, [&](std::size_t field, auto& v) -> ReadResult<void> {
        (field == 0 ? caption_break.transcript_id : caption_break.atom_id) = TRY(json::read_string(v));
        return {};
    }));
    return caption_break;
}

template <class In> ReadResult<timeline::CaptionOverride> read_caption_override(In& in) {
    timeline::CaptionOverride override_;
    TRY_VOID(json::read_record(in, kCaptionOverride, [&](std::size_t field, auto& v) -> ReadResult<void> {
        const auto read_number = [](auto& x) { return json::read_f64(x); };
        switch (field) {
        case 0: override_.key = TRY(json::read_string(v)); break;
        case 1: override_.x = TRY(json::read_optional(v, read_number)); break;
        case 2: override_.y = TRY(json::read_optional(v, read_number)); break;
        default: override_.hidden = TRY(json::read_optional(v, [](auto& x) { return json::read_bool(x); }));
        }
        return {};
    }));
    return override_;
}

template <class In> ReadResult<timeline::CaptionSettings> read_caption_settings(In& in) {
    timeline::CaptionSettings settings;
    TRY_VOID(json::read_record(in, kCaptionSettings, [&](std::size_t field, auto& v) -> ReadResult<void> {
        if (field == 0) {
            settings.enabled = TRY(json::read_bool(v));
            return {};
        }
        double* const numbers[] = {&settings.font_size, &settings.x, &settings.y, &settings.max_width};
        *numbers[field - 1] = TRY(json::read_f64(v));
        return {};
    }));
    return settings;
}

template <class In> ReadResult<timeline::Output> read_output(In& in) {
    timeline::Output output;
    TRY_VOID(json::read_record(in, kOutput, [&](std::size_t field, auto& v) -> ReadResult<void> {
        std::uint32_t* const members[] = {&output.width, &output.height, &output.fps, &output.audio_sample_rate};
        *members[field] = TRY(read_u32(v));
        return {};
    }));
    return output;
}

template <class In> ReadResult<std::vector<timeline::Asset>> read_asset_list(In& in) {
    return read_list_of(in, [](auto& x) { return read_asset(x); });
}
template <class In> ReadResult<std::vector<timeline::MainSegment>> read_main_list(In& in) {
    return read_list_of(in, [](auto& x) { return read_main_segment(x); });
}
template <class In> ReadResult<std::vector<timeline::Overlay>> read_overlay_list(In& in) {
    return read_list_of(in, [](auto& x) { return read_overlay(x); });
}
template <class In> ReadResult<std::vector<timeline::Transcript>> read_transcript_list(In& in) {
    return read_list_of(in, [](auto& x) { return read_transcript(x); });
}
template <class In> ReadResult<std::vector<timeline::Correction>> read_correction_list(In& in) {
    return read_list_of(in, [](auto& x) { return read_correction(x); });
}
template <class In> ReadResult<std::vector<timeline::CaptionBreak>> read_caption_break_list(In& in) {
    return read_list_of(in, [](auto& x) { return read_caption_break(x); });
}
template <class In> ReadResult<std::vector<timeline::CaptionOverride>> read_caption_override_list(In& in) {
    return read_list_of(in, [](auto& x) { return read_caption_override(x); });
}

template <class In> ReadResult<timeline::Project> read_project(In& in) {
    timeline::Project project;
    TRY_VOID(json::read_record(in, kProject, [&](std::size_t field, auto& v) -> ReadResult<void> {
        switch (field) {
        case 0: project.schema_version = TRY(read_u32(v)); break;
        case 1: project.id = TRY(json::read_string(v)); break;
        case 2: project.title = TRY(json::read_string(v)); break;
        case 3: project.revision = TRY(json::read_unsigned(v, IntegerKind::u64)); break;
        case 4: project.assets = TRY(read_asset_list(v)); break;
        case 5:
            TRY_VOID(json::read_map(v, [&](std::string key, auto& value) -> ReadResult<void> {
                project.asset_titles.insert_or_assign(std::move(key), TRY(json::read_string(value)));
                return {};
            }));
            break;
        case 6: project.main = TRY(read_main_list(v)); break;
        case 7: project.overlays = TRY(read_overlay_list(v)); break;
        case 8: project.transcripts = TRY(read_transcript_list(v)); break;
        case 9: project.corrections = TRY(read_correction_list(v)); break;
        case 10: project.caption_settings = TRY(read_caption_settings(v)); break;
        case 11: project.caption_overrides = TRY(read_caption_override_list(v)); break;
        case 12: project.caption_breaks = TRY(read_caption_break_list(v)); break;
        case 13:
            TRY_VOID(json::read_map(v, [&](std::string key, auto& value) -> ReadResult<void> {
                const auto color = TRY(json::read_unsigned(value, IntegerKind::u8));
                project.asset_colors.insert_or_assign(std::move(key), static_cast<std::uint8_t>(color));
                return {};
            }));
            break;
        default: project.output = TRY(read_output(v));
        }
        return {};
    }));
    return project;
}

// Both inputs of every reader.
#define TESSARY_CODEC_READER(Type, name)                     \
    template ReadResult<Type> name<TextReader>(TextReader&); \
    template ReadResult<Type> name<const HeldValue>(const HeldValue&);

TESSARY_CODEC_READER(time::MediaTime, read_time)
TESSARY_CODEC_READER(time::TimeRange, read_time_range)
TESSARY_CODEC_READER(timeline::Locator, read_locator)
TESSARY_CODEC_READER(timeline::Asset, read_asset)
TESSARY_CODEC_READER(timeline::SphericalView, read_spherical_view)
TESSARY_CODEC_READER(timeline::Transform, read_transform)
TESSARY_CODEC_READER(timeline::Omission, read_omission)
TESSARY_CODEC_READER(timeline::PauseEdit, read_pause_edit)
TESSARY_CODEC_READER(timeline::MainSegment, read_main_segment)
TESSARY_CODEC_READER(timeline::OverlayContent, read_overlay_content)
TESSARY_CODEC_READER(timeline::Overlay, read_overlay)
TESSARY_CODEC_READER(timeline::Atom, read_atom)
TESSARY_CODEC_READER(timeline::Transcript, read_transcript)
TESSARY_CODEC_READER(timeline::Correction, read_correction)
TESSARY_CODEC_READER(timeline::CaptionBreak, read_caption_break)
TESSARY_CODEC_READER(timeline::CaptionOverride, read_caption_override)
TESSARY_CODEC_READER(timeline::CaptionSettings, read_caption_settings)
TESSARY_CODEC_READER(timeline::Output, read_output)
TESSARY_CODEC_READER(timeline::Project, read_project)
TESSARY_CODEC_READER(std::vector<timeline::Asset>, read_asset_list)
TESSARY_CODEC_READER(std::vector<timeline::MainSegment>, read_main_list)
TESSARY_CODEC_READER(std::vector<timeline::Overlay>, read_overlay_list)
TESSARY_CODEC_READER(std::vector<timeline::Transcript>, read_transcript_list)
TESSARY_CODEC_READER(std::vector<timeline::Correction>, read_correction_list)
TESSARY_CODEC_READER(std::vector<timeline::CaptionBreak>, read_caption_break_list)
TESSARY_CODEC_READER(std::vector<timeline::CaptionOverride>, read_caption_override_list)
TESSARY_CODEC_READER(std::vector<timeline::Omission>, read_omission_list)
TESSARY_CODEC_READER(std::vector<timeline::PauseEdit>, read_pause_edit_list)
TESSARY_CODEC_READER(std::vector<std::string>, read_string_list)

#undef TESSARY_CODEC_READER

}  // namespace tessary::codec
