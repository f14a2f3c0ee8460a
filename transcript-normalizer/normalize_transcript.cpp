/*
 * Turns one input text into an output document by reading it, checking its identity, tiling its
 * words into atoms and copying both into a transcript. The first step that fails ends the run, and
 * its code and message become the answer. The answer function wraps this path: it writes either
 * outcome as JSON and pairs it with an exit status. No state is kept between calls.
 */
#include "transcript-normalizer/normalize_transcript.hpp"

#include <utility>

#include "base/try.hpp"
#include "editcore/core/codec/member_table.hpp"
#include "editcore/core/digest/derive_id.hpp"
#include "editcore/core/json/write.hpp"
#include "editcore/core/validate/field_rules.hpp"
#include "transcript-normalizer/normalizer_input.hpp"

namespace tessary::speech {
namespace {

// A project rule's verdict on an identity or recognition field, as a refused input.
[[nodiscard]] Result<void> check_field(tessary::Result<void> verdict, std::string_view where) {
    // The rule's own code is dropped for invalidInput, while its message is kept behind the
    // member's path, so the caller can tell which field broke the rule.
    if (!verdict) return refuse(kInvalidInput, std::string(where) + ": " + verdict.error().message);
    return {};
}

[[nodiscard]] Result<void> check_identity(const NormalizerInput& input) {
    const TranscriptIdentity& identity = input.identity;
    // The policy is compared first, so a document for another policy gets its own code even when
    // other identity fields are bad too.
    if (identity.boundary_policy != kBoundaryPolicy) {
        return refuse(kUnsupportedBoundaryPolicy, "identity: boundaryPolicy " + identity.boundary_policy);
    }
    TRY_VOID(check_field(validate::check_id(identity.asset_id), "identity.assetId"));
    TRY_VOID(
        check_field(validate::check_safe_integer(identity.generation, "Transcript generation"), "identity.generation"));
    TRY_VOID(check_field(validate::check_label_text(identity.engine, "Engine"), "identity.engine"));
    TRY_VOID(check_field(validate::check_label_text(identity.model, "Model"), "identity.model"));
    TRY_VOID(check_field(validate::check_label_text(input.language, "Language"), "result.recognition.language"));
    // The service compares the hashes before it calls; a result of other content must still never pass as
    // a transcript of this asset.
    if (!identity.content_hash.empty() && input.source_sha256 && *input.source_sha256 != identity.content_hash) {
        // Reached only when both hashes are present: an empty contentHash or a result without
        // sourceSha256 skips the comparison.
        return refuse(kInvalidInput, "result.sourceSha256 differs from identity.contentHash");
    }
    return {};
}

}  // namespace

Result<NormalizedTranscript> normalize_transcript(std::string_view input, UntimedWords untimed) {
    // Checked before parsing, so an over-long text costs no parsing work. Exactly 67108864 bytes
    // still pass.
    if (input.size() > kMaxInputBytes) return refuse(kInputTooLarge, "input exceeds 67108864 bytes");
    const NormalizerInput read = TRY(read_normalizer_input(input));
    TRY_VOID(check_identity(read));
    TiledAtoms tiled = TRY(tile_words(read, untimed));

    NormalizedTranscript result;
    timeline::Transcript& transcript = result.transcript;
    const std::string generation = std::to_string(read.identity.generation);
    // Only the asset id and generation enter the id, so other words or another engine under the
    // same pair give the same id.
    transcript.id = edit::derive_id("transcript", {read.identity.asset_id, generation});
    transcript.asset_id = read.identity.asset_id;
    transcript.generation = read.identity.generation;
    if (!read.identity.content_hash.empty()) transcript.content_hash = read.identity.content_hash;
    transcript.engine = read.identity.engine;
    transcript.model = read.identity.model;
    transcript.boundary_policy = read.identity.boundary_policy;
    transcript.language = read.language;
    transcript.atoms = std::move(tiled.atoms);
    result.omitted_untimed_words = tiled.omitted_untimed_words;
    return result;
}

std::string success_document(const NormalizedTranscript& normalized) {
    // Room for the whole document at once: an atom's members and times take about 120 bytes besides its
    // text. An hour's transcript is written without growing the text again.
    std::size_t size = 1024;
    // An estimate, not a bound: text that grows when escaped can exceed it, and the string then
    // simply reallocates.
    for (const timeline::Atom& atom : normalized.transcript.atoms) size += 128 + atom.text.size();
    std::string out;
    out.reserve(size);
    json::ObjectWriter top(out);
    top.boolean("ok", true);
    top.unsigned_integer("omittedUntimedWords", normalized.omitted_untimed_words);
    json::ObjectWriter result(top.member("result"));
    codec::write_canonical(result.member("transcript"), normalized.transcript);
    // Both writers append to the same string, so the inner object has to be closed before the
    // outer one.
    result.finish();
    top.finish();
    return out;
}

std::string failure_document(const NormalizeError& error) {
    std::string out;
    json::ObjectWriter top(out);
    json::ObjectWriter inner(top.member("error"));
    inner.string("code", error.code);
    // The message can carry input text, such as a foreign policy name, so it goes through the
    // writer rather than being pasted in.
    inner.string("message", error.message);
    inner.finish();
    top.boolean("ok", false);
    top.finish();
    return out;
}

Answer answer(std::string_view input, UntimedWords untimed) {
    auto normalized = normalize_transcript(input, untimed);
    if (!normalized) return Answer{failure_document(normalized.error()), kExitRefused};
    std::string text = success_document(*normalized);
    // The size is known only once the document is written, so the limit is applied to the finished
    // text.
    if (text.size() > kMaxOutputBytes) {
        return Answer{failure_document({std::string(kTranscriptTooLarge), "output exceeds 67108864 bytes"}),
                      kExitRefused};
    }
    return Answer{std::move(text), kExitTranscript};
}

}  // namespace tessary::speech
