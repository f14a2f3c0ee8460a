#pragma once

#include <array>
#include <span>
#include <string_view>

// The fixed vocabulary of the agent plan language: every operation an agent may call, with the description
// written for a language model and the ordered parameters. Constant data; the order of the table is the
// order of the schema, of the signature lines, of the names in the unknown-operation message and of lookup,
// and parameter order is the order in which positional arguments bind.
namespace tessary::agent::ops {

enum class ParamKind { String, Number, Boolean, NumberOrString, StringList };

struct ParamSpec {
    std::string_view name;
    std::string_view description;
    ParamKind kind = ParamKind::String;
    // What the schema and signatures advertise; binding never checks it.
    bool required = false;
};

struct OpSpec {
    std::string_view name;
    std::string_view description;
    std::span<const ParamSpec> params;
};

inline constexpr std::size_t kOperationCount = 25;

// The table, in its fixed order; it lives for the whole program.
extern const std::array<OpSpec, kOperationCount> OPS;

// The operation a written name stands for: the part after the last "." counts, ASCII letter case and
// underscores are ignored ("ops.cutFillers" and "CUT_FILLERS" find cut_fillers); nullptr when none does
// ("cut-fillers", "cut.", "").
[[nodiscard]] const OpSpec* find_op(std::string_view name);

// Whether the operation has a parameter of this exact name.
[[nodiscard]] bool has_param(const OpSpec& op, std::string_view name);

}  // namespace tessary::agent::ops
