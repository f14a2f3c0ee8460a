#include "engine/toolcheck/temperature.hpp"

#include <array>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "engine/json/json_value.hpp"
#include "engine/toolcheck/request_text.hpp"

namespace tessary::engine {
namespace {

constexpr std::array<std::string_view, 3> kDegreeMarkers{"\xC2\xB0", "degrees", "degree"};
constexpr std::array<std::string_view, 2> kFahrenheitUnits{"f", "fahrenheit"};
constexpr std::array<std::string_view, 3> kCelsiusUnits{"c", "celsius", "centigrade"};

[[nodiscard]] bool unit_matches(std::string_view candidate, std::string_view unit) {
    if (!candidate.starts_with(unit)) {
        return false;
    }
    return candidate.size() == unit.size() ||
           !(is_ascii_letter(candidate[unit.size()]) || is_ascii_digit(candidate[unit.size()]));
}

}  // namespace

bool request_states_number_with_unit(const ValidationRequest& request, std::string_view number_text, bool fahrenheit) {
    const std::string text = ascii_lower(request.user_text);
    if (number_text.empty()) {
        return false;
    }
    size_t found = 0;
    while ((found = text.find(number_text, found)) != std::string::npos) {
        const size_t occurrence = found;
        found += number_text.size();
        if (occurrence > 0 && (is_ascii_digit(text[occurrence - 1]) || text[occurrence - 1] == '.')) {
            continue;
        }
        size_t i = occurrence + number_text.size();
        const auto skip_spaces = [&] {
            while (i < text.size() && text[i] == ' ') {
                ++i;
            }
        };
        skip_spaces();
        for (const std::string_view marker : kDegreeMarkers) {
            if (std::string_view(text).substr(i).starts_with(marker)) {
                i += marker.size();
                skip_spaces();
                break;
            }
        }
        const std::string_view candidate = std::string_view(text).substr(i, 12);
        if (fahrenheit) {
            for (const std::string_view unit : kFahrenheitUnits) {
                if (unit_matches(candidate, unit)) {
                    return true;
                }
            }
        } else {
            for (const std::string_view unit : kCelsiusUnits) {
                if (unit_matches(candidate, unit)) {
                    return true;
                }
            }
        }
    }
    return false;
}

std::string convert_temperature_argument(const JsonMember& member, std::string_view description,
                                         std::string_view number_text, const ValidationRequest& request) {
    const std::string key = ascii_lower(member.key);
    const std::string lowered_description = ascii_lower(description);
    const bool in_fahrenheit =
        key.ends_with("_f") || contains(key, "fahrenheit") || contains(lowered_description, "fahrenheit");
    const bool in_celsius = key.ends_with("_c") || contains(key, "celsius") || contains(lowered_description, "celsius");
    if (in_fahrenheit == in_celsius) {
        return std::string(number_text);
    }
    // Read in the C locale whatever the process has set.
    const std::string text(number_text);
    char* end = nullptr;
    locale_t c_locale = newlocale(LC_NUMERIC_MASK, "C", nullptr);
    if (c_locale == nullptr) {
        return text;
    }
    const double value = strtod_l(text.c_str(), &end, c_locale);
    freelocale(c_locale);
    if (text.empty() || end != text.c_str() + text.size()) {
        return text;
    }
    std::string search = text;
    if (contains(search, ".")) {
        while (!search.empty() && search.back() == '0') {
            search.pop_back();
        }
        if (!search.empty() && search.back() == '.') {
            search.pop_back();
        }
    }
    const bool integral = !contains(search, ".");
    if (!request_states_number_with_unit(request, search, in_celsius)) {
        return text;
    }
    const double converted = in_fahrenheit ? value * 1.8 + 32.0 : value * 0.5555555555555556 + (-17.77777777777778);
    // A value beyond the integer range has no "%lld" form; such a temperature is no temperature.
    if (!std::isfinite(converted) || std::fabs(converted) >= 9.0e18) {
        return text;
    }
    if (integral) {
        char buffer[32];
        const int written =
            std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(std::llround(converted)));
        return std::string(buffer, static_cast<size_t>(written));
    }
    return json_format_double("%.*f", 1, converted);
}

}  // namespace tessary::engine
