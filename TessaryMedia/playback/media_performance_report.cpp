/*
 * Reduces latency samples to percentiles and turns the finished report into JSON and back. Writing
 * and reading name the same keys separately, so a renamed or added field has to change on both
 * sides. Reading goes through Reader, which remembers a failure and carries on with placeholder
 * values, so a result counts only after ok() has been checked. Nested records get their own
 * Reader, and their failure is passed up to the enclosing one.
 */
#include "TessaryMedia/playback/media_performance_report.hpp"

#include <algorithm>
#include <cmath>

namespace tessary::media {
namespace {

using Object = platform::JsonValue::Object;

// Typed reads of one object; the first missing or mistyped key spoils the whole read.
class Reader {
public:
    // Keeps a pointer, not a copy, so the JSON value must outlive the reader. Anything but an
    // object becomes null, which makes ok() false from the start.
    explicit Reader(const platform::JsonValue& json) : m_json(json.is_object() ? &json : nullptr) {}
    [[nodiscard]] bool ok() const { return m_json != nullptr && m_ok; }

    // A missing key marks the whole read as failed, so optional keys must be looked up without
    // this method.
    const platform::JsonValue* member(const char* key) {
        const auto* found = m_json ? m_json->find(key) : nullptr;
        if (!found) m_ok = false;
        return found;
    }
    double number(const char* key) {
        const auto* found = member(key);
        if (found && found->is_number()) return found->as_number();
        // The zero is only a placeholder; what reports the problem is the flag, which is never set
        // back to true.
        m_ok = false;
        return 0;
    }
    std::int64_t integer(const char* key) {
        const auto* found = member(key);
        // An unsigned value above INT64_MAX is refused, since as a signed number it could not keep
        // its value: 9223372036854775808 fails, one less passes.
        if (found && found->is_integer() && (!found->is_unsigned() || found->as_uint64() <= INT64_MAX))
            return found->as_int64();
        m_ok = false;
        return 0;
    }
    std::uint64_t unsignedInteger(const char* key) {
        const auto* found = member(key);
        if (found && found->is_unsigned()) return found->as_uint64();
        // A non-negative number may also be held as a signed integer, so 5 is accepted in either
        // form while -1 falls through to the failure.
        if (found && found->is_integer() && found->as_int64() >= 0) return std::uint64_t(found->as_int64());
        m_ok = false;
        return 0;
    }
    bool boolean(const char* key) {
        const auto* found = member(key);
        if (found && found->is_bool()) return found->as_bool();
        m_ok = false;
        return false;
    }
    std::string text(const char* key) {
        const auto* found = member(key);
        if (found && found->is_string()) return found->as_string();
        m_ok = false;
        return {};
    }
    // Read must return something like an optional: an empty result spoils this reader too, so an
    // error deep inside reaches the outer ok().
    template <class T, class Read> T record(const char* key, Read read) {
        const auto* found = member(key);
        if (!found) return T{};
        auto value = read(*found);
        if (!value) {
            m_ok = false;
            return T{};
        }
        return *value;
    }

private:
    const platform::JsonValue* m_json;
    bool m_ok = true;
};

platform::JsonValue json(const LatencyDistribution& d) {
    return Object{{"count", d.count},
                  {"p50Milliseconds", d.p50Milliseconds},
                  {"p95Milliseconds", d.p95Milliseconds},
                  {"p99Milliseconds", d.p99Milliseconds},
                  {"maximumMilliseconds", d.maximumMilliseconds}};
}

std::optional<LatencyDistribution> latency(const platform::JsonValue& value) {
    Reader r(value);
    // Values are matched to fields by position, so this order has to follow the struct's
    // declaration. Swapping two fields of the same type there would still compile and mix up the
    // numbers.
    LatencyDistribution d{r.integer("count"), r.number("p50Milliseconds"), r.number("p95Milliseconds"),
                          r.number("p99Milliseconds"), r.number("maximumMilliseconds")};
    return r.ok() ? std::optional(d) : std::nullopt;
}

// Also filled by position; the three flags are all booleans, so the compiler would not notice a
// changed order.
std::optional<PausedRefreshMeasurement> pausedRefresh(const platform::JsonValue& value) {
    Reader r(value);
    PausedRefreshMeasurement m{r.text("targetID"), r.boolean("sameTimeSeekChangedPixels"),
                               r.boolean("compositionRefreshChangedPixels"), r.number("refreshMilliseconds"),
                               r.boolean("restoredOriginalPixels")};
    return r.ok() ? std::optional(m) : std::nullopt;
}

// Every key is required here, and one bad value discards the whole measurement.
std::optional<PlaybackMeasurement> playback(const platform::JsonValue& value) {
    Reader r(value);
    PlaybackMeasurement m{r.number("wallSeconds"),
                          r.number("itemSeconds"),
                          r.integer("observedFrames"),
                          r.number("framesPerSecond"),
                          r.integer("expectedFrames"),
                          r.integer("missingFrames"),
                          r.number("maximumFrameIntervalMilliseconds")};
    return r.ok() ? std::optional(m) : std::nullopt;
}

}  // namespace

LatencyDistribution LatencyDistribution::fromSamples(std::vector<double> samples) {
    // The percentile lookup below relies on ascending order, and so does taking the last sample as
    // the maximum.
    std::sort(samples.begin(), samples.end());
    const auto n = static_cast<std::int64_t>(samples.size());
    // Returns the default distribution before anything indexes the empty list or calls back() on
    // it.
    if (n == 0) return {};
    const auto at = [&](double p) {
        // Nearest-rank percentile, so the result is a real sample and never an interpolation. For
        // 200 samples p95 gives ceil(190) - 1 = index 189; for 10 samples p99 gives ceil(9.9) - 1
        // = index 9, the maximum.
        const auto index = static_cast<std::int64_t>(std::ceil(p * static_cast<double>(n))) - 1;
        // Clamping keeps the index inside the samples whatever rounding does to the product.
        return samples[static_cast<std::size_t>(std::clamp<std::int64_t>(index, 0, n - 1))];
    };
    return {n, at(0.5), at(0.95), at(0.99), samples.back()};
}

// These sentences are stored with each measured report. The five-second window named here is the
// cap in measurePlayback, so the two must change together.
std::vector<std::string> performance_limitations() {
    return {"Cold means the first prepare in this process; operating-system file and decoder caches were not flushed.",
            "Seek latency ends when the player engine supplies the requested composed frame, not when a display "
            "presents it.",
            "Playback samples a bounded five-second window; this is not a long-recording or 60 Hz UI qualification.",
            "Resident peak is process-wide and excludes some GPU/driver allocations.",
            "Only the supplied local media and plan were measured; this does not qualify iPhone HDR, orientation, or "
            "thermal stability."};
}

platform::JsonValue to_json(const MediaPerformanceReport& report) {
    // Copies the strings into JSON values, leaving the report itself untouched.
    platform::JsonValue::Array limitations(report.limitations.begin(), report.limitations.end());
    const auto& p = report.playback;
    Object object{{"schemaVersion", report.schemaVersion},
                  {"createdAt", report.createdAt},
                  {"operatingSystem", report.operatingSystem},
                  {"machine", report.machine},
                  {"physicalMemoryBytes", report.physicalMemoryBytes},
                  {"activeProcessorCount", report.activeProcessorCount},
                  {"planSHA256", report.planSHA256},
                  {"revision", report.revision},
                  {"projectSeconds", report.projectSeconds},
                  {"sourceCount", report.sourceCount},
                  {"captionFont", report.captionFont},
                  {"coldPreparationMilliseconds", report.coldPreparationMilliseconds},
                  {"firstFrameMilliseconds", report.firstFrameMilliseconds},
                  {"warmUpSeeks", report.warmUpSeeks},
                  {"seekCompletion", json(report.seekCompletion)},
                  {"seekToAvailableFrame", json(report.seekToAvailableFrame)},
                  {"warmSeekTargetMilliseconds", report.warmSeekTargetMilliseconds},
                  {"meetsWarmSeekTarget", report.meetsWarmSeekTarget},
                  {"playback", Object{{"wallSeconds", p.wallSeconds},
                                      {"itemSeconds", p.itemSeconds},
                                      {"observedFrames", p.observedFrames},
                                      {"framesPerSecond", p.framesPerSecond},
                                      {"expectedFrames", p.expectedFrames},
                                      {"missingFrames", p.missingFrames},
                                      {"maximumFrameIntervalMilliseconds", p.maximumFrameIntervalMilliseconds}}},
                  {"peakResidentBytes", report.peakResidentBytes},
                  {"limitations", std::move(limitations)}};
    // Without a measurement the key is left out altogether, not written as null.
    if (const auto& r = report.pausedRefresh)
        object.emplace("pausedRefresh", Object{{"targetID", r->targetID},
                                               {"sameTimeSeekChangedPixels", r->sameTimeSeekChangedPixels},
                                               {"compositionRefreshChangedPixels", r->compositionRefreshChangedPixels},
                                               {"refreshMilliseconds", r->refreshMilliseconds},
                                               {"restoredOriginalPixels", r->restoredOriginalPixels}});
    return object;
}

// Reads the fields without stopping at a bad scalar and decides at the end. Keys it does not know
// are ignored, and no partly filled report is ever returned.
std::optional<MediaPerformanceReport> performance_report_from_json(const platform::JsonValue& json) {
    Reader r(json);
    MediaPerformanceReport report;
    report.schemaVersion = r.integer("schemaVersion");
    report.createdAt = r.text("createdAt");
    report.operatingSystem = r.text("operatingSystem");
    report.machine = r.text("machine");
    report.physicalMemoryBytes = r.unsignedInteger("physicalMemoryBytes");
    report.activeProcessorCount = r.integer("activeProcessorCount");
    report.planSHA256 = r.text("planSHA256");
    report.revision = r.unsignedInteger("revision");
    report.projectSeconds = r.number("projectSeconds");
    report.sourceCount = r.integer("sourceCount");
    report.captionFont = r.text("captionFont");
    report.coldPreparationMilliseconds = r.number("coldPreparationMilliseconds");
    report.firstFrameMilliseconds = r.number("firstFrameMilliseconds");
    report.warmUpSeeks = r.integer("warmUpSeeks");
    // The explicit type is needed because it cannot be deduced from the arguments; latency
    // supplies the parsing.
    report.seekCompletion = r.record<LatencyDistribution>("seekCompletion", latency);
    report.seekToAvailableFrame = r.record<LatencyDistribution>("seekToAvailableFrame", latency);
    report.warmSeekTargetMilliseconds = r.number("warmSeekTargetMilliseconds");
    report.meetsWarmSeekTarget = r.boolean("meetsWarmSeekTarget");
    // Looked up directly because Reader's member would treat absence as an error. Both a missing
    // key and null mean that nothing was measured.
    if (const auto* refresh = json.is_object() ? json.find("pausedRefresh") : nullptr; refresh && !refresh->is_null()) {
        report.pausedRefresh = pausedRefresh(*refresh);
        // A measurement that is present but malformed rejects the whole report, so it cannot pass
        // for one that was never taken.
        if (!report.pausedRefresh) return std::nullopt;
    }
    report.playback = r.record<PlaybackMeasurement>("playback", playback);
    report.peakResidentBytes = r.integer("peakResidentBytes");
    const auto* limitations = r.member("limitations");
    // Checked at once, since the loop below needs a real array; an empty array is accepted.
    if (!limitations || !limitations->is_array()) return std::nullopt;
    for (const auto& line : limitations->as_array()) {
        if (!line.is_string()) return std::nullopt;
        report.limitations.push_back(line.as_string());
    }
    // Has to come after the last read: earlier failures only set the flag, and the fields they
    // touched hold placeholder values.
    if (!r.ok()) return std::nullopt;
    return report;
}

}  // namespace tessary::media
