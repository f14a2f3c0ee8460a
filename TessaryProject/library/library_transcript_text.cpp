/*
 * Joins a transcript's words with single spaces, putting a correction's text at its first atom and
 * dropping the other atoms it names.
 */
#include "TessaryProject/library/library_transcript_text.hpp"

#include <map>
#include <set>

namespace tessary::project {

std::string library_transcript_text(const model::Transcript& transcript, const model::Project& project) {
    std::map<std::string, const std::string*> starts;
    std::set<std::string> named;
    for (const model::Correction& correction : project.corrections) {
        if (correction.transcriptId != transcript.id) continue;
        // try_emplace keeps the first correction for a starting atom. The stored pointer refers
        // into project.corrections, which stays unchanged during the call.
        if (!correction.atomIds.empty()) starts.try_emplace(correction.atomIds.front(), &correction.text);
        named.insert(correction.atomIds.begin(), correction.atomIds.end());
    }
    std::string text;
    const auto emit = [&](const std::string& piece) {
        // An empty correction still adds its separator, so "wa" followed by "" becomes "wa ".
        if (!text.empty()) text.push_back(' ');
        text += piece;
    };
    for (const model::Atom& atom : transcript.atoms) {
        if (atom.kind != "word") continue;
        if (const auto start = starts.find(atom.id); start != starts.end())
            emit(*start->second);
        else if (!named.contains(atom.id))
            emit(atom.text);
    }
    return text;
}

}  // namespace tessary::project
