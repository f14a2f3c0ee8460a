// Printing a project straight from its records, in exactly the form jsonData prints its tree: keys sorted,
// optional fields only when present, lists and maps also when empty. A long project's file is megabytes of
// text written after every edit, and the tree in between cost more than the text itself.

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/json/json_text.hpp"
#include "project-model/detail/record_fields.hpp"
#include "project-model/model_json.hpp"
#include "project-model/snapshot.hpp"

namespace tessary::model {
namespace {

constexpr auto kStyle = platform::JsonStyle::pretty;

// The positions of a record's fields in the order of their keys, as the tree's sorted object holds them.
template <class Record> constexpr auto sorted_fields() {
    constexpr auto& fields = detail::RecordFields<Record>::list;
    constexpr std::size_t count = std::tuple_size_v<std::remove_cvref_t<decltype(fields)>>;
    constexpr auto keys =
        std::apply([](const auto&... field) { return std::array<std::string_view, count>{field.key...}; }, fields);
    std::array<std::size_t, count> order{};
    for (std::size_t i = 0; i < count; ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    return order;
}

template <class T> struct IsVector : std::false_type {};
template <class T> struct IsVector<std::vector<T>> : std::true_type {};
template <class T> struct IsStringMap : std::false_type {};
template <class T> struct IsStringMap<std::map<std::string, T>> : std::true_type {};

class TextWriter {
public:
    std::string out;
    bool finite = true;  // false once a NaN or infinite number was met: JSON cannot hold it

    template <class T> void value(const T& value, int depth) {
        if constexpr (std::is_same_v<T, std::string>) {
            platform::append_json_string(out, value);
        } else if constexpr (std::is_same_v<T, bool>) {
            out += value ? "true" : "false";
        } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t>) {
            out += std::to_string(value);
        } else if constexpr (std::is_same_v<T, double>) {
            if (!std::isfinite(value)) {
                finite = false;
                return;
            }
            platform::append_json_double(out, value);
        } else if constexpr (std::is_same_v<T, MediaTime>) {
            open('{');
            member("timescale", value.timescale(), depth + 1);
            member("value", value.value(), depth + 1);
            close('}', depth);
        } else if constexpr (IsVector<T>::value) {
            open('[');
            for (const auto& element : value) {
                separate(depth + 1);
                this->value(element, depth + 1);
            }
            close(']', depth);
        } else if constexpr (IsStringMap<T>::value) {
            open('{');
            for (const auto& [key, element] : value) member(key, element, depth + 1);
            close('}', depth);
        } else {
            record(value, depth);
        }
    }

private:
    bool m_empty = true;  // nothing written yet in the innermost open object or list

    void open(char bracket) {
        out += bracket;
        m_empty = true;
    }
    void separate(int depth) {
        if (!m_empty) out += ',';
        m_empty = false;
        platform::append_json_newline(out, kStyle, depth);
    }
    void close(char bracket, int depth) {
        if (!m_empty) platform::append_json_newline(out, kStyle, depth);
        out += bracket;
        m_empty = false;  // the enclosing object or list holds this value
    }
    template <class T> void member(std::string_view key, const T& element, int depth) {
        separate(depth);
        platform::append_json_string(out, key);
        out += platform::json_key_separator(kStyle);
        value(element, depth);
    }

    template <class Record> void record(const Record& record, int depth) {
        static constexpr auto order = sorted_fields<Record>();
        constexpr auto& fields = detail::RecordFields<Record>::list;
        open('{');
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            (field(record, std::get<order[I]>(fields), depth + 1), ...);
        }(std::make_index_sequence<order.size()>());
        close('}', depth);
    }
    template <class Record, class Field> void field(const Record& record, const Field& field, int depth) {
        const auto& target = record.*(field.member);
        if constexpr (detail::IsOptional<std::remove_cvref_t<decltype(target)>>::value) {
            if (target) member(field.key, *target, depth);
        } else {
            member(field.key, target, depth);
        }
    }
};

}  // namespace

Result<std::string> jsonData(const Project& project) {
    TextWriter writer;
    writer.value(project, 0);
    if (!writer.finite) return std::unexpected(ModelError::json("JSON cannot hold a number that is not finite"));
    return std::move(writer.out);
}

}  // namespace tessary::model
