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
// One member of an object: its key and its value, read like a pair. Not a std::pair: instantiating one
// over the still incomplete Value makes some compilers' standard libraries ask for Value's destructor, which
// needs this very pair.
struct Member;
// Members in the order written; a repeated key is kept as often as it is written.
struct Object {
    std::vector<Member> members;
    friend bool operator==(const Object&, const Object&);
};
struct Array {
    std::vector<Value> items;
    friend bool operator==(const Array&, const Array&) = default;
};
struct Null {
    friend bool operator==(const Null&, const Null&) = default;
};

// The comparisons of the recursive types are defined out of line, where every type is complete: defaulted
// here, some compilers recurse through them without end.
struct Value {
    // The eight kinds, in this order: string, number, bool, null, identifier, call, object, array.
    std::variant<std::string, double, bool, Null, Identifier, Call, Object, Array> data;

    friend bool operator==(const Value&, const Value&);
};

struct Member {
    Member() = default;
    Member(std::string key, Value value) : first(std::move(key)), second(std::move(value)) {}

    std::string first;  // the key
    Value second;

    friend bool operator==(const Member&, const Member&);
};

}  // namespace tessary::parse
