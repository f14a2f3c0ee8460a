/*
 * Loads a word model of unigrams and bigrams from an ARPA text file and scores a word, optionally
 * given the one before it. Loading pulls trimmed lines from a buffered reader, follows the section
 * headers, splits entries at tabs and stores their base-10 logarithms as natural ones. Scoring
 * then uses only the filled tables: the bigram if there is one, else the unigram plus the previous
 * word's backoff.
 */
#include "Brenvale/vocabulary/arpa_language_model.hpp"

#include "Brenvale/model-hub/app_logger.hpp"
#include "Brenvale/vocabulary/context_biasing_constants.hpp"
#include "Brenvale/vocabulary/vocabulary_text.hpp"

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace tessary::brenvale {
namespace {

const AppLogger& arpaLogger() {
    static const AppLogger instance("ARPALanguageModel");
    return instance;
}

struct CloseFile {
    void operator()(std::FILE* file) const { static_cast<void>(std::fclose(file)); }
};

// Lines of the file, read 64 KiB at a time; each line trimmed of white space, or marked as not UTF-8.
class ARPALineReader {
public:
    struct Line {
        std::string text;
        bool valid = true;
    };

    // Takes ownership of the open handle, which is closed when the reader is destroyed.
    explicit ARPALineReader(std::FILE* file) : m_file(file) {}

    std::optional<Line> readLine() {
        while (true) {
            // The search resumes where the last one stopped, so a line spanning several chunks is
            // not scanned again from its start.
            if (const std::size_t newline = m_buffer.find('\n', m_scanned); newline != std::string::npos) {
                // The text is copied out before the erase below, which would invalidate a view
                // into the buffer.
                Line line = decoded(std::string_view(m_buffer).substr(0, newline));
                m_buffer.erase(0, newline + 1);
                m_scanned = 0;
                return line;
            }
            m_scanned = m_buffer.size();
            if (m_eof) break;
            const std::size_t at = m_buffer.size();
            m_buffer.resize(at + kChunkSize);
            const std::size_t read = std::fread(m_buffer.data() + at, 1, kChunkSize, m_file.get());
            m_buffer.resize(at + read);
            // A short read does not end the input; only a read of zero bytes does.
            if (read == 0) m_eof = true;
        }
        // Bytes left here are a last line without a newline. A file that ends in a newline leaves
        // none, so no extra empty line is returned.
        if (m_buffer.empty()) return std::nullopt;
        Line line = decoded(m_buffer);
        m_buffer.clear();
        return line;
    }

private:
    static constexpr std::size_t kChunkSize = 65536;
    static Line decoded(std::string_view bytes) {
        if (!is_valid_utf8(bytes)) return {std::string(bytes), false};
        return {trim_white_space(bytes), true};
    }

    std::unique_ptr<std::FILE, CloseFile> m_file;
    std::string m_buffer;
    std::size_t m_scanned = 0;  // bytes of the buffer already searched for a line end
    bool m_eof = false;
};

// Empty fields are kept, so positions stay fixed, and even an empty line yields one field, which
// makes fields[0] valid. The views point into the line and must not outlive it.
std::vector<std::string_view> fields_of(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (true) {
        const std::size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
        if (tab == std::string_view::npos) return fields;
        start = tab + 1;
    }
}

}  // namespace

float ARPALanguageModel::log10ToNat() {
    static const float value = std::log(10.0F);
    return value;
}

// Fails only when the file cannot be opened; a bad entry is logged and skipped.
std::expected<ARPALanguageModel, ARPAError> ARPALanguageModel::load(const std::filesystem::path& file) {
    std::FILE* handle = std::fopen(file.c_str(), "rb");
    if (handle == nullptr) return std::unexpected(ARPAError{file.string()});
    ARPALineReader reader(handle);
    ARPALanguageModel model;
    std::string section;
    const float scale = log10ToNat();
    while (const auto line = reader.readLine()) {
        // A line that is not UTF-8 is damage in one entry, not the end of the model: it is reported and the
        // entries after it still load.
        if (!line->valid) {
            arpaLogger().warning("Skipping malformed ARPA line: (not UTF-8)");
            continue;
        }
        const std::string& text = line->text;
        if (text.empty() || text.starts_with("\\data\\")) continue;
        if (text == "\\end\\") break;
        if (text.starts_with('\\')) {
            // Headers of other sections are stored too. Their entries then match neither branch
            // below and are dropped, rather than landing in the previous section's table.
            section = text;
            continue;
        }
        if (text.starts_with("ngram ")) continue;
        const std::vector<std::string_view> fields = fields_of(text);
        const std::optional<float> probability = ContextBiasingConstants::parseFloatSetting(fields[0]);
        if (!probability) {
            arpaLogger().warning("Skipping malformed ARPA line: " + text);
            continue;
        }
        // A missing or unreadable backoff counts as 0, which leaves a score unchanged because
        // logarithms are added.
        auto backoff = [&](std::size_t index) {
            return index < fields.size() ? ContextBiasingConstants::parseFloatSetting(fields[index]).value_or(0.0F)
                                         : 0.0F;
        };
        if (section == "\\1-grams:" && fields.size() >= 2) {
            // For "-1.5", "hello", "-0.3" the entry holds about -3.454 and -0.691. A repeated word
            // replaces the earlier entry.
            model.unigrams.insert_or_assign(std::string(fields[1]), Entry{*probability * scale, backoff(2) * scale});
        } else if (section == "\\2-grams:" && fields.size() >= 3) {
            // The outer key is the previous word and the inner key the word being scored, the
            // order in which score looks them up.
            model.bigrams[std::string(fields[1])].insert_or_assign(std::string(fields[2]),
                                                                   Entry{*probability * scale, backoff(3) * scale});
        }
    }
    return model;
}

float ARPALanguageModel::score(std::string_view word, std::optional<std::string_view> prev) const {
    float backoff = 0;
    if (prev) {
        if (const auto context = bigrams.find(*prev); context != bigrams.end())
            if (const auto entry = context->second.find(word); entry != context->second.end())
                return entry->second.logProb;
        // Reached only when the pair has no bigram. With a backoff of -0.691 and a unigram of
        // -3.454 the score is -4.145; a previous word without a unigram adds 0.
        if (const auto entry = unigrams.find(*prev); entry != unigrams.end()) backoff = entry->second.backoff;
    }
    const auto entry = unigrams.find(word);
    return backoff + (entry == unigrams.end() ? unkLogProb : entry->second.logProb);
}

}  // namespace tessary::brenvale
