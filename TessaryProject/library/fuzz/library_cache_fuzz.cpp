// Feeds arbitrary bytes to the readers of a library source's cache records (.tessary/cache/library/<key>/):
// its analysis, silences, shots, pictures and subject track, which come back from disk where anyone with the
// project folder could have changed them. The first byte picks the record, the rest is its text. A record that
// reads is written again by its own writer, and that text reads back to the same record and the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "TessaryProject/library/library_analysis.hpp"
#include "TessaryProject/library/library_audio.hpp"
#include "TessaryProject/library/library_pictures.hpp"
#include "TessaryProject/library/library_shots.hpp"
#include "TessaryProject/library/library_subject.hpp"
#include "test-support/fuzz/fuzz_budget.hpp"

using tessary::fuzz::require;

namespace {

// The checks a reader makes of a record it read before trusting it, for the record's own key and a duration of
// two hours: they read every time and every embedding, whatever the record holds.
const tessary::model::MediaTime kTwoHours = tessary::model::MediaTime::create(7'200, 1).value();
void check_read(const tessary::project::LibraryAnalysis&) {}
void check_read(const tessary::project::LibraryAudio& record) {
    (void)record.isValid(record.sourceIdentity, kTwoHours);
}
void check_read(const tessary::project::LibraryShots& record) {
    (void)record.isValid(record.sourceIdentity, kTwoHours);
}
void check_read(const tessary::project::LibrarySubject& record) {
    (void)record.isValid(record.sourceIdentity, kTwoHours);
}
void check_read(const tessary::project::LibraryPictures& record) { (void)record.searchFrames(kTwoHours); }

template <class Record> void read_record(std::string_view text, const char* reader) {
    const tessary::fuzz::AllocationBudget budget(text.size(), 48, 1 << 20);
    const auto record = Record::decode(text);
    if (record) check_read(*record);
    budget.check();
    if (!record) {
        tessary::fuzz::require_sentence(record.error().message, reader);
        return;
    }
    // A record read may still be one the writer refuses (a value out of its bounds): the record is then never
    // trusted, as `read` checks it first, and nothing more is asked of it.
    const auto written = record->encoded();
    if (!written) {
        tessary::fuzz::require_sentence(written.error().message, reader);
        return;
    }
    const auto again = Record::decode(*written);
    require(again.has_value() && *again == *record, "the record does not read back as written");
    require(again->encoded() == written, "the record does not write back to the same bytes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 5) {
    case 0: read_record<tessary::project::LibraryAnalysis>(text, "the analysis record reader"); break;
    case 1: read_record<tessary::project::LibraryAudio>(text, "the silence record reader"); break;
    case 2: read_record<tessary::project::LibraryShots>(text, "the shot record reader"); break;
    case 3: read_record<tessary::project::LibraryPictures>(text, "the picture record reader"); break;
    case 4: read_record<tessary::project::LibrarySubject>(text, "the subject track reader"); break;
    }
    return 0;
}
