/*
 * Turns bare format words and file extensions in tool arguments into MIME types by means of a
 * fixed table. is_mime_argument picks the arguments by key or description, and
 * normalize_mime_argument walks the value and rewrites its strings in place through
 * mime_type_for_value. Text the table does not know is returned as it came, and running the
 * rewrite twice gives the same result as once.
 */
#include "engine/toolcheck/mime.hpp"

#include <array>
#include <utility>

#include "engine/toolcheck/request_text.hpp"

namespace tessary::engine {
namespace {

// Keys must be lower case and without a dot, because the lookup lowers and trims the word first.
// The size is written out, so adding a row means raising it.
constexpr std::array<std::pair<std::string_view, std::string_view>, 46> kMimeTypes{{
    {"csv", "text/csv"},
    {"txt", "text/plain"},
    {"text", "text/plain"},
    {"html", "text/html"},
    {"htm", "text/html"},
    {"md", "text/markdown"},
    {"markdown", "text/markdown"},
    {"xml", "application/xml"},
    {"json", "application/json"},
    {"pdf", "application/pdf"},
    {"zip", "application/zip"},
    {"gz", "application/gzip"},
    {"tar", "application/x-tar"},
    {"doc", "application/msword"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"xls", "application/vnd.ms-excel"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"png", "image/png"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"svg", "image/svg+xml"},
    {"bmp", "image/bmp"},
    {"heic", "image/heic"},
    {"mp3", "audio/mpeg"},
    {"wav", "audio/wav"},
    {"ogg", "audio/ogg"},
    {"flac", "audio/flac"},
    {"m4a", "audio/mp4"},
    {"aac", "audio/aac"},
    {"mp4", "video/mp4"},
    {"mov", "video/quicktime"},
    {"avi", "video/x-msvideo"},
    {"mkv", "video/x-matroska"},
    {"webm", "video/webm"},
    {"py", "text/x-python"},
    {"js", "application/javascript"},
    {"apk", "application/vnd.android.package-archive"},
    {"exe", "application/x-msdownload"},
    {"epub", "application/epub+zip"},
    {"rtf", "application/rtf"},
    {"ics", "text/calendar"},
    {"vcf", "text/vcard"},
}};

}  // namespace

bool is_mime_argument(const JsonMember& member, std::string_view description) {
    return contains(ascii_lower(member.key), "mime") || contains(ascii_lower(description), "mime");
}

std::string mime_type_for_value(std::string_view text) {
    // " .PDF" becomes "pdf" and so "application/pdf". Dots inside stay, so a file name such as
    // "report.pdf" matches no row.
    const std::string word = ascii_lower(trim_chars(text, " \t."));
    // A slash suggests a full type already, so the original text is returned untrimmed.
    if (word.empty() || contains(word, "/")) {
        return std::string(text);
    }
    for (const auto& [extension, type] : kMimeTypes) {
        if (extension == word) {
            return std::string(type);
        }
    }
    return std::string(text);
}

void normalize_mime_argument(JsonValue& value) {
    if (value.kind == JsonKind::string) {
        value.text = mime_type_for_value(value.text);
    } else if (value.kind == JsonKind::array) {
        // Kinds other than string and array, objects included, are left untouched.
        for (JsonValue& item : value.items) {
            normalize_mime_argument(item);
        }
    }
}

}  // namespace tessary::engine
