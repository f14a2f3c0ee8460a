/*
 * Converts between typed field texts and degrees, with a decimal point whatever the process
 * locale. A default is recognised by its shown text, so the changed check and the parsing rely on
 * the same formatting. Building a view parses and checks one text at a time and stops at the first
 * that fails.
 */
#include "TessaryApp/library/models/library_sphere_view.hpp"

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tessary::app {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

// Reads the whole text as one number in the C locale, whatever locale the process runs in.
std::optional<double> c_number(const std::string& text) {
    if (text.empty()) return std::nullopt;
    static const locale_t c = newlocale(LC_NUMERIC_MASK, "C", nullptr);
    // uselocale switches the calling thread alone, so other threads keep their locale; the
    // previous one is put back right after the conversion.
    const locale_t previous = uselocale(c);
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    uselocale(previous);
    // strtod stops at the first character it can't use: "12abc" ends after "12", short of the full
    // size, and is refused.
    if (end != text.c_str() + text.size()) return std::nullopt;
    return value;
}

bool within(std::optional<double> value, double low, double high) {
    // strtod also reads "inf" and "nan" as numbers; isfinite turns them away.
    return value && std::isfinite(*value) && *value >= low && *value <= high;
}

}  // namespace

std::string degrees_text(double degrees) {
    char buffer[64];
    static const locale_t c = newlocale(LC_NUMERIC_MASK, "C", nullptr);
    const locale_t previous = uselocale(c);
    std::snprintf(buffer, sizeof buffer, "%.3f", degrees);
    uselocale(previous);
    std::string text = buffer;
    while (!text.empty() && text.back() == '0') text.pop_back();
    // The point goes last because it shields the whole number's own zeros: "100.000" becomes
    // "100." and then "100".
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

std::optional<double> degrees_from(std::string_view text, double fallback) {
    const std::string_view trimmedText = trimmed(text);
    // Gives the default back unrounded: 33.33333 is shown as "33.333", and parsing that text would
    // lose the further digits.
    if (trimmedText == degrees_text(fallback)) return fallback;
    return c_number(std::string(trimmedText));
}

// Compares texts, not numbers: "75.0" counts as changed although it reads as 75.
bool TypedSphereView::changed() const {
    return yaw != degrees_text(defaultYaw) || pitch != degrees_text(defaultPitch) || fov != degrees_text(defaultFov);
}

std::expected<model::SphericalView, std::string> TypedSphereView::view() const {
    const std::optional<double> direction = degrees_from(yaw, defaultYaw);
    if (!within(direction, -180, 180)) return std::unexpected("Direction must be between −180° and 180°.");
    const std::optional<double> tilt = degrees_from(pitch, defaultPitch);
    if (!within(tilt, -90, 90)) return std::unexpected("Tilt must be between −90° and 90°.");
    const std::optional<double> angle = degrees_from(fov, defaultFov);
    if (!within(angle, 1, 179)) return std::unexpected("View angle must be between 1° and 179°.");
    return model::SphericalView{*direction, *tilt, 0, *angle};
}

}  // namespace tessary::app
