#include "editcore/ffi/envelope.hpp"

#include <cstdio>
#include <string_view>

namespace tessary::ffi {

namespace {

// FIXME: temporary string writer; print through the core's JSON value once it exists.
void append_json_string(std::string& out, std::string_view text) {
    out += '"';
    for (const char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char escape[7];
                std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
                out += escape;
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

}  // namespace

std::string error_envelope(const CoreError& error) {
    std::string out = R"({"error":{"code":)";
    append_json_string(out, error.code);
    out += R"(,"message":)";
    append_json_string(out, error.message);
    out += R"(},"ok":false})";
    return out;
}

}  // namespace tessary::ffi
