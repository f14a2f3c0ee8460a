#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

// A value read from project-view or tool-call text: data only, nothing in it is ever run.
namespace tessary::parse {

struct Value;

// A name not followed by "(" that is no keyword (true, false, null, undefined, new, await).
struct Identifier {
    std::string name;
    friend bool operator==(const Identifier&, const Identifier&) = default;
};
// `name(args...)`; named arguments come last, gathered into one object in the order written.
struct Call {
    std::string name;
    std::vector<Value> args;
    std::uint32_t line = 1;  // where the name starts, from 1
    friend bool operator==(const Call&, const Call&) = default;
};
// Members in the order written; a repeated key is kept as often as it is written.
struct Object {
    std::vector<std::pair<std::string, Value>> members;
    friend bool operator==(const Object&, const Object&) = default;
};
struct Array {
    std::vector<Value> items;
    friend bool operator==(const Array&, const Array&) = default;
};
struct Null {
    friend bool operator==(const Null&, const Null&) = default;
};

struct Value {
    // The eight kinds, in this order: string, number, bool, null, identifier, call, object, array.
    std::variant<std::string, double, bool, Null, Identifier, Call, Object, Array> data;

    friend bool operator==(const Value&, const Value&) = default;
};

}  // namespace tessary::parse
