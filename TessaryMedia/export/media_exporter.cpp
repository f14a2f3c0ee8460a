/*
 * Checks an export's destination and sources, encodes a composition's pictures and levelled sound
 * into a hidden file beside the destination, and publishes that file under its final name.
 * Pictures and mix are pulled one frame or chunk at a time through sources that can be stopped,
 * and the sound callback hands its loudness record back to the export for the receipt. The order
 * of steps matters: refusals come before any encoding, the sources are validated both before and
 * after it, and progress reaches 1.0 only once publication has succeeded. The receipt and its
 * loudness can then be turned into JSON text or a sentence for people.
 */
#include "TessaryMedia/export/media_exporter.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <utility>

#include "TessaryMedia/composition/composition_reader.hpp"
#include "TessaryMedia/export/blocking_call.hpp"
#include "TessaryMedia/export/encoded_levelling.hpp"
#include "TessaryMedia/export/export_temporary.hpp"
#include "platform/random_uuid.hpp"

namespace tessary::media {
namespace {

namespace fs = std::filesystem;
// Ticks per second for every video time handed to the writer. Rates that divide 48000 give whole
// frame lengths: 30 fps is 1600 ticks a frame, 25 fps is 1920.
constexpr std::int32_t kExportTimescale = 48000;
// A tenth of a second at 48 kHz; also the longest stretch of mix read between two looks at the
// stop flag.
constexpr std::int64_t kMixChunk = 4800;

// JSON whose objects keep the order they were built in (receipts are read by people and diffed).
struct Ordered {
    // Set for a plain value, empty for an object. text() decides by this alone, so an object
    // without members still prints as "{}".
    std::optional<platform::JsonValue> leaf;
    std::vector<std::pair<std::string, Ordered>> members;

    // Both constructors are implicit on purpose: the nested brace lists below mix plain values and
    // member lists without naming this type.
    Ordered(platform::JsonValue value) : leaf(std::move(value)) {}
    Ordered(std::vector<std::pair<std::string, Ordered>> object) : members(std::move(object)) {}
    [[nodiscard]] std::string text() const {
        // A value that write_json refuses becomes null, so one bad number does not break the text
        // around it.
        if (leaf) return platform::write_json(*leaf, platform::JsonStyle::compact).value_or("null");
        std::string out = "{";
        for (const auto& [key, value] : members) {
            // The opening brace is one character, so a longer text means a member has been written
            // and a comma is due.
            if (out.size() > 1) out += ',';
            // The key goes through write_json as well, which quotes and escapes it.
            out += platform::write_json(platform::JsonValue(key), platform::JsonStyle::compact).value_or("\"\"");
            out += ':' + value.text();
        }
        return out + '}';
    }
};

// Keeps the value and its timescale apart, so 3/2 s is written as 3 over 2 and loses nothing to a
// decimal.
Ordered ordered_time(const model::MediaTime& time) {
    return std::vector<std::pair<std::string, Ordered>>{{"value", platform::JsonValue(time.value())},
                                                        {"timescale", platform::JsonValue(time.timescale())}};
}

// An unmeasured value is left out rather than written as null; with neither measured the result is
// an empty object.
Ordered ordered_measurement(const LoudnessMeasurement& measurement) {
    std::vector<std::pair<std::string, Ordered>> object;
    if (measurement.integrated) object.emplace_back("integrated", platform::JsonValue(*measurement.integrated));
    if (measurement.truePeak) object.emplace_back("truePeak", platform::JsonValue(*measurement.truePeak));
    return object;
}

// "target", "measured" and "gain" are present in every record. "limiter", "reached" and "cappedBy"
// follow in that order, each only when the record holds it.
Ordered ordered_loudness(const MediaExportLoudness& loudness) {
    const auto& t = loudness.target;
    std::vector<std::pair<std::string, Ordered>> object{
        {"target",
         std::vector<std::pair<std::string, Ordered>>{{"integrated", platform::JsonValue(t.integrated)},
                                                      {"truePeakCeiling", platform::JsonValue(t.truePeakCeiling)},
                                                      {"maximumBoost", platform::JsonValue(t.maximumBoost)},
                                                      {"encoderHeadroom", platform::JsonValue(t.encoderHeadroom)},
                                                      {"maximumLimiting", platform::JsonValue(t.maximumLimiting)}}},
        {"measured", ordered_measurement(loudness.measured)},
        {"gain", platform::JsonValue(loudness.gain)}};
    if (const auto& l = loudness.limiter)
        object.emplace_back(
            "limiter", std::vector<std::pair<std::string, Ordered>>{{"ceiling", platform::JsonValue(l->ceiling)},
                                                                    {"lookahead", platform::JsonValue(l->lookahead)},
                                                                    {"release", platform::JsonValue(l->release)},
                                                                    {"reduction", platform::JsonValue(l->reduction)}});
    if (loudness.reached) object.emplace_back("reached", ordered_measurement(*loudness.reached));
    if (loudness.cappedBy) object.emplace_back("cappedBy", platform::JsonValue(*loudness.cappedBy));
    return object;
}

// Looks only at the path and at what already stands there. Nothing is created or changed, so a
// refusal here has nothing to undo. Protected paths are checked separately, by refuseProtected in
// export_composition.
MediaResult<void> check_destination(const MediaComposition& composition, const fs::path& destination, bool replacing) {
    std::string extension = destination.extension().string();
    // "Film.MP4" passes as ".mp4"; only this copy is lowered, and the file keeps the name it was
    // given. The unsigned char matters because tolower is undefined for negative values, which
    // bytes of a UTF-8 name can be.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // A bare ".mp4" is refused too: std::filesystem takes a leading dot as part of the name, so
    // its extension is empty.
    if (extension != ".mp4" || destination.filename().empty())
        return std::unexpected(MediaRenderError{"invalid_export_path", "Choose a local .mp4 export path."});
    struct stat existing {};
    // lstat does not follow links, so a link whose target is gone still counts as an existing
    // file. When nothing can be read at the path there is nothing to replace; a missing folder
    // also passes here and is refused when the hidden file is created.
    if (::lstat(destination.c_str(), &existing) != 0) return {};
    if (!replacing)
        return std::unexpected(
            MediaRenderError{"export_exists", "Choose a new export filename; the existing file will be preserved."});
    // Consent to replace covers regular files and links only; folders, devices and sockets are
    // refused even with it.
    if (!S_ISREG(existing.st_mode) && !S_ISLNK(existing.st_mode))
        return std::unexpected(MediaRenderError{"export_exists", "Choose a file to replace, not a folder."});
    // Reached only when replacing an existing file: publishing over a source would destroy what
    // the project is made from.
    if (composition.readsFrom(destination))
        return std::unexpected(
            MediaRenderError{"export_is_source", "That file is used by this project. Choose another export filename."});
    return {};
}

// The composed pictures in order over the whole composition, their times in 1/48000 s.
class CompositionFrames final : public FrameSource {
public:
    // m_gate is built on m_reader, so m_reader must stay declared before it.
    CompositionFrames(std::shared_ptr<const CompositionMedia> media, VideoComposition video, NativeTimeRange range)
        : m_reader(std::move(media), std::move(video), range, ComposedForm::planesWherePossible), m_gate(m_reader) {}
    // Each read is bracketed by the gate, which is also what stop() acts on. The result is kept in
    // a local so that endRead runs whether the read gave a frame, the end or an error.
    MediaResult<std::optional<TimedFrame>> next() override {
        if (!m_gate.beginRead()) return std::unexpected(cancelled_error());
        auto frame = read();
        m_gate.endRead();
        return frame;
    }
    void stop() override { m_gate.stop(); }

private:
    MediaResult<std::optional<TimedFrame>> read() {
        // Reading starts with the first frame asked for, not at construction. A reader that does
        // not start is reported as cancelled, and m_started stays false.
        if (!m_started && !(m_started = m_reader.startReading())) return std::unexpected(cancelled_error());
        auto frame = m_reader.copyNextFrame();
        if (!frame) return std::unexpected(std::move(frame).error());
        // An empty optional without an error is the end of the pictures.
        if (!*frame) return std::optional<TimedFrame>{};
        const auto time = convert_scale((*frame)->time, kExportTimescale, Rounding::halfAwayFromZero);
        // A time between two ticks of 1/48000 s cannot be written; the cadence check refuses it.
        return std::optional<TimedFrame>{
            TimedFrame{std::move((*frame)->image), time.value + (time.rounded ? 1 : 0), std::move((*frame)->planes)}};
    }

    CompositionVideoReader m_reader;
    ReaderGate m_gate;
    bool m_started = false;
};

// The composition's mix in chunks of 4800 frames over `count` frames from frame `first`; chunks count from
// `first`.
class CompositionMix final : public MixSource {
public:
    // `first` and `count` are in sample frames of the composition, not in chunks.
    CompositionMix(std::shared_ptr<const CompositionMedia> media, std::vector<AudioMixInputParameters> mix,
                   std::int64_t first, std::int64_t count)
        : m_reader(std::move(media), std::move(mix)), m_first(first), m_count(count) {}
    MediaResult<std::optional<AudioChunk>> next() override {
        if (m_stopped) return std::unexpected(cancelled_error());
        // The end comes as an empty optional and repeats on further calls, since m_at no longer
        // moves.
        if (m_at >= m_count) return std::optional<AudioChunk>{};
        // The last chunk takes what is left: a count of 10000 gives chunks of 4800, 4800 and 400.
        const auto count = std::min(kMixChunk, m_count - m_at);
        auto samples = m_reader.read(m_first + m_at, count);
        if (!samples) return std::unexpected(std::move(samples).error());
        // The chunk carries its position within the range while the read above used the
        // composition's position. With `first` 96000, the second chunk is read from 100800 and
        // labelled 4800.
        AudioChunk chunk{m_at, std::move(*samples)};
        // Moves on only after a successful read, so a failed one does not skip sound.
        m_at += count;
        return std::optional<AudioChunk>{std::move(chunk)};
    }
    void stop() override { m_stopped = true; }

private:
    CompositionAudioReader m_reader;
    std::int64_t m_first;
    std::int64_t m_count;
    std::int64_t m_at = 0;
    // Atomic so that stop() may be called from another thread than the one in next(). It is looked
    // at between chunks; a read already begun runs to its end.
    std::atomic<bool> m_stopped = false;
};

// An audio track made of empty segments alone counts as silence, so its presence is not enough.
// Volume is not considered.
bool has_audible_track(const CompositionMedia& media) {
    for (const auto& track : media.tracks.tracks()) {
        if (track.mediaType() != TrackMediaType::audio) continue;
        for (const auto& segment : track.segments())
            if (!segment.isEmpty()) return true;
    }
    return false;
}

double seconds_since(std::int64_t start) { return static_cast<double>(boot_clock_nanoseconds() - start) / 1e9; }

}  // namespace

// The key order is the order of this list, so moving an entry changes the text. A field added to
// the receipt appears only when it is also added here.
std::string receipt_json(const MediaExportReceipt& receipt) {
    const auto& t = receipt.timing;
    std::vector<std::pair<std::string, Ordered>> object{
        {"outputPath", platform::JsonValue(receipt.outputPath)},
        {"revision", platform::JsonValue(receipt.revision)},
        {"timing",
         std::vector<std::pair<std::string, Ordered>>{{"logicalEnd", ordered_time(t.logicalEnd)},
                                                      {"effectiveEnd", ordered_time(t.effectiveEnd)},
                                                      {"audioSampleCount", platform::JsonValue(t.audioSampleCount)},
                                                      {"videoFrameCount", platform::JsonValue(t.videoFrameCount)},
                                                      {"sampleRate", platform::JsonValue(t.sampleRate)},
                                                      {"framesPerSecond", platform::JsonValue(t.framesPerSecond)}}},
        {"writtenVideoFrames", platform::JsonValue(receipt.writtenVideoFrames)},
        {"writtenAudioSamples", platform::JsonValue(receipt.writtenAudioSamples)},
        {"elapsedSeconds", platform::JsonValue(receipt.elapsedSeconds)},
        {"colorPolicy", platform::JsonValue(receipt.colorPolicy)},
        {"captionFont", platform::JsonValue(receipt.captionFont)}};
    if (receipt.loudness) object.emplace_back("loudness", ordered_loudness(*receipt.loudness));
    return Ordered(std::move(object)).text();
}

// Builds the text from the parts that were measured, then explains a cap if one is recorded. With
// true peak alone it starts with "true peak" instead of a comma.
std::optional<std::string> loudness_summary(const MediaExportLoudness& loudness) {
    if (!loudness.reached || (!loudness.reached->integrated && !loudness.reached->truePeak)) return std::nullopt;
    // One decimal, halves away from zero, a true minus sign; never "−0.0".
    const auto number = [](double value) {
        // Rounding to whole tenths first decides both digits and sign: −1.25 becomes −13 tenths
        // and prints as −1.3. −0.04 becomes negative zero, which is not below 0, so it prints as
        // 0.0.
        const double tenths = std::round(value * 10.0);
        char digits[32];
        // Prints the magnitude only, or the plain hyphen of printf would appear beside the minus
        // sign added below.
        std::snprintf(digits, sizeof digits, "%.1f", std::fabs(tenths) / 10.0);
        return (tenths < 0 ? std::string("\u2212") : std::string()) + digits;
    };
    std::string text;
    if (loudness.reached->integrated) text = number(*loudness.reached->integrated) + " LUFS";
    if (loudness.reached->truePeak)
        text += (text.empty() ? "true peak " : ", true peak ") + number(*loudness.reached->truePeak) + " dBTP";
    if (loudness.cappedBy) {
        const std::string target = number(loudness.target.integrated) + " LUFS";
        if (*loudness.cappedBy == "maximumBoost") {
            const double boost = loudness.target.maximumBoost;
            // A whole boost loses its decimal: 20.0 reads "20 dB", 12.5 reads "12.5 dB".
            const std::string most =
                boost == std::round(boost) ? std::to_string(static_cast<long long>(boost)) : number(boost);
            text += " (raised by the most allowed, " + most + " dB, it stays below " + target + ")";
        } else {
            // Every cap other than "maximumBoost" is worded as the peaks being in the way, so a
            // new kind of cap would need its own branch.
            text += " (its peaks hold it below " + target + ")";
        }
    }
    return text;
}

std::shared_ptr<FrameSource> composition_frames(const MediaComposition& composition) {
    const auto end = exact_native_time(composition.timing().effectiveEnd);
    // An end without an exact native time gives an empty range instead of an error.
    // export_composition tests the same conversion first, so it does not get a film without
    // pictures this way.
    const NativeTime zero{0, end ? end->timescale : 1};
    return std::make_shared<CompositionFrames>(composition.asset(), composition.videoComposition(),
                                               NativeTimeRange{zero, end ? *end : zero});
}

MixSourceFactory composition_mix(const MediaComposition& composition) {
    return composition_mix(composition, 0, composition.timing().audioSampleCount);
}

MixSourceFactory composition_mix(const MediaComposition& composition, std::int64_t first, std::int64_t count) {
    auto media = composition.asset();
    auto mix = composition.audioMix();
    // Captures copies, not the composition, so the factory does not refer back to it. Each call
    // makes a separate source that begins again at `first`; null tells the caller there is no
    // sound to read.
    return [media, mix, first, count]() -> std::unique_ptr<MixSource> {
        if (!media || !has_audible_track(*media)) return nullptr;
        return std::make_unique<CompositionMix>(media, mix, first, count);
    };
}

namespace {

MediaResult<MediaExportReceipt> export_composition(const MediaComposition& composition, const fs::path& destination,
                                                   const MediaExportOptions& options, std::stop_token stop) {
    if (auto checked = check_destination(composition, destination, options.replacingExisting); !checked)
        return std::unexpected(std::move(checked).error());
    MediaExportSources sources;
    for (const auto& identity : composition.sourceIdentities()) sources.sources.push_back(identity.url);
    // Stands in for the later publication with no id and no hidden file yet, just to ask early
    // whether the destination is protected. It takes a copy of `sources`, which the real
    // publication moves from later.
    const MediaExportPublication planned{{}, {}, destination, sources, options.replacingExisting, options.protecting};
    if (auto free = planned.refuseProtected({}); !free) return std::unexpected(std::move(free).error());
    if (stop.stop_requested()) return std::unexpected(cancelled_error());
    if (auto unchanged = composition.validateSourceIdentities(stop); !unchanged)
        return std::unexpected(std::move(unchanged).error());
    // The receipt's elapsed time starts here, after the checks above, so validating the sources is
    // not counted.
    const auto started = boot_clock_nanoseconds();
    const auto& timing = composition.timing();
    if (auto end = exact_native_time(timing.effectiveEnd); !end) return std::unexpected(std::move(end).error());

    // The hidden file first: a folder that cannot take it refuses the export before any sound is measured.
    const fs::path folder = destination.parent_path().empty() ? fs::path(".") : destination.parent_path();
    // Held until this function returns, so the paths that return early below leave the hidden file
    // to its owner to remove.
    auto temporary = ExportTemporary::create(folder);
    if (!temporary) return std::unexpected(std::move(temporary).error());

    ExportFileRequest request;
    request.temporary = temporary->path();
    request.temporaryDescriptor = temporary->descriptor();
    request.settings = {.width = static_cast<int>(composition.plan().output.width),
                        .height = static_cast<int>(composition.plan().output.height),
                        .framesPerSecond = timing.framesPerSecond,
                        .preset = options.preset};
    // The callback takes `timing` by value and answers with one frame's length in ticks. At 30 fps
    // a full frame of 1/30 s is 1600.
    request.timing = {
        timing.videoFrameCount, timing.framesPerSecond, [timing](std::int64_t index) -> MediaResult<std::int64_t> {
            auto duration = timing.frameDuration(index);
            if (!duration) return std::unexpected(std::move(duration).error());
            const auto ticks = convert_scale(*duration, kExportTimescale, Rounding::halfAwayFromZero);
            // A length that does not convert to a number ends the export instead of reaching the
            // file as a bogus duration.
            if (!ticks.isNumeric())
                return std::unexpected(
                    MediaRenderError{"export_frame_timing", "The final video sample could not be bounded."});
            return ticks.value;
        }};
    request.audioTotal = timing.audioSampleCount;
    request.video = composition_frames(composition);
    // The sound is levelled and encoded whole while the pictures are encoded, and goes into the file as the
    // packets that were measured under the ceiling.
    std::optional<MediaExportLoudness> loudness;
    // Captures locals by reference, so it must not be called after write_export_file returns. It
    // uses the token the writer passes in, not the caller's `stop`.
    request.sound = [&](std::stop_token soundStop) -> MediaResult<std::shared_ptr<const EncodedAudio>> {
        auto sound = level_and_encode(composition_mix(composition), timing.audioSampleCount, options.loudness, folder,
                                      options.stallLimit, options.loudnessProgress, std::move(soundStop));
        if (!sound) return std::unexpected(std::move(sound).error());
        // Leaves the encoded sound's loudness for the receipt. The outer variable is read only
        // after the writer is done.
        loudness = std::move(sound->loudness);
        return sound->audio;
    };
    request.stallLimit = options.stallLimit;
    request.progress = options.progress;
    auto counts = write_export_file(request, stop);
    if (!counts) return std::unexpected(std::move(counts).error());

    // Sources are read throughout the encoding. One that changed meanwhile could leave a file made
    // of two versions, so it is refused before anything is published.
    if (auto unchanged = composition.validateSourceIdentities(stop); !unchanged)
        return std::unexpected(std::move(unchanged).error());
    if (stop.stop_requested()) return std::unexpected(cancelled_error());
    const MediaExportPublication publication{platform::random_uuid(), temporary->path(),         destination,
                                             std::move(sources),      options.replacingExisting, options.protecting};
    // A step given in the options replaces the built-in publishing entirely and does not receive
    // the stop token.
    auto published = options.publication ? options.publication(publication) : publication.publish({}, stop);
    if (!published) return std::unexpected(std::move(published).error());
    // The answer must carry the fresh id made above. One that speaks of another publication is no
    // proof that this file arrived, so the export fails.
    if (published->id != publication.id)
        return std::unexpected(
            MediaRenderError{"export_publication", "The export was not published. Your previous file is preserved."});
    // Comes after publishing, so a caller that sees 1.0 here has the finished file in place.
    if (options.progress) options.progress(1.0);

    MediaExportReceipt receipt{destination.string(),
                               composition.plan().revision,
                               timing,
                               counts->video,
                               counts->audio,
                               seconds_since(started),
                               kExportColorPolicy,
                               composition.fontProvenance(),
                               std::move(loudness)};
    return receipt;
}

}  // namespace

MediaResult<MediaExportReceipt> MediaExporter::exportComposition(const MediaComposition& composition,
                                                                 const fs::path& destination,
                                                                 const MediaExportOptions& options,
                                                                 std::stop_token stop) const {
    // The work returns errors as they arise; this wrapper only adds the path they concern.
    auto receipt = export_composition(composition, destination, options, stop);
    if (receipt) return receipt;
    // A refusal of the destination or of its folder names it; a source's is named by its asset.
    MediaRenderError error = std::move(receipt).error();
    // An error that already names a file or an asset keeps it, and a cancellation is passed on
    // unchanged.
    if (error.file.empty() && !error.assetID && error.code != "cancelled") {
        // For example, exporting to "gone/new.mp4" where "gone" does not exist names "gone", while
        // "export_exists" names the whole destination. Other codes leave with no file.
        if (error.code == "file_error")
            error.file = (destination.parent_path().empty() ? fs::path(".") : destination.parent_path()).string();
        else if (error.code.starts_with("export_") || error.code == "invalid_export_path")
            error.file = destination.string();
    }
    return std::unexpected(std::move(error));
}

}  // namespace tessary::media
