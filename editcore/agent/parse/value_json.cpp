/*
 * Converts parsed values to JSON values and back, prints them straight as JSON text and measures
 * the length of that text. to_json, print_json and printed_size each visit the variant with one
 * overload per kind and call themselves again for nested elements. Their results are tied
 * together: the printed text has to equal that of to_json's value, and the size its length, so a
 * change to how one kind is written belongs in all three.
 */
#include "editcore/agent/parse/value_json.hpp"

#include <map>
#include <string_view>

#include "editcore/core/json/write.hpp"

namespace tessary::agent::parse {

json::Value to_json(const Value& value) {
    struct Convert {
        json::Value operator()(const std::string& text) const { return json::Value(text); }
        json::Value operator()(double number) const { return json::Value(number); }
        // Without its own overload a bool would still compile, converting to double and coming out
        // as a number.
        json::Value operator()(bool flag) const { return json::Value(flag); }
        json::Value operator()(const Null&) const { return json::Value(); }
        // The identifier x and the string 'x' give the same JSON, so from_json cannot tell them
        // apart and returns a string.
        json::Value operator()(const Identifier& name) const { return json::Value(name.name); }
        json::Value operator()(const Array& array) const {
            json::Array items;
            items.reserve(array.items.size());
            // In a packed list `item` refers to a value inside the iterator that the next step
            // overwrites, so no reference to it may be kept.
            for (const auto& item : array.items) items.push_back(to_json(item));
            return json::Value(std::move(items));
        }
        json::Value operator()(const Object& object) const {
            json::Value out = json::Value::object();
            for (const auto& [key, member] : object.members)
                out.set(key, to_json(member));  // a later member replaces an earlier one
            return out;
        }
        json::Value operator()(const Call& call) const {
            json::Array args;
            args.reserve(call.args.size());
            for (const auto& arg : call.args) args.push_back(to_json(arg));
            json::Value out = json::Value::object();
            out.set("args", json::Value(std::move(args)));
            out.set("call", call.name);
            return out;
        }
    };
    return std::visit(Convert{}, value.data);
}

void print_json(std::string& out, const Value& value) {
    struct Print {
        std::string& out;

        // For a call's arguments, which are a plain vector; an array's elements take the overload
        // below.
        void list(const std::vector<Value>& items) const {
            json::ArrayWriter array(out);
            for (const auto& item : items) print_json(array.element(), item);
            array.finish();
        }
        void list(const Items& items) const {
            json::ArrayWriter array(out);
            // Packed numbers are printed without making a Value of each. An empty list has no
            // numbers() either and runs the other loop zero times.
            if (const auto* numbers = items.numbers())
                for (std::size_t i = 0; i < numbers->size(); ++i) json::append_float(array.element(), (*numbers)[i]);
            else
                for (const Value& item : items) print_json(array.element(), item);
            array.finish();
        }
        void operator()(const std::string& text) const { json::append_string(out, text); }
        void operator()(double number) const { json::append_float(out, number); }
        void operator()(bool flag) const { out.append(flag ? "true" : "false"); }
        void operator()(const Null&) const { out.append("null"); }
        void operator()(const Identifier& name) const { json::append_string(out, name.name); }
        void operator()(const Array& array) const { list(array.items); }
        void operator()(const Object& object) const {
            // As a JSON object holds them: keys in ascending byte order, a later member replacing an earlier one.
            std::map<std::string_view, const Value*> members;
            // The map borrows keys and members from `object`, which outlives it. { b: 1, a: 2, b:
            // 3 } leaves a at 2 and b at 3, so the first b is never printed.
            for (const auto& [key, member] : object.members) members[key] = &member;
            json::ObjectWriter writer(out);
            for (const auto& [key, member] : members) print_json(writer.member(key), *member);
            writer.finish();
        }
        void operator()(const Call& call) const {
            json::ObjectWriter writer(out);
            // The arguments are no Value that print_json could take, so a second Print is aimed at
            // the string the writer hands out for this key. "args" goes before "call" to keep the
            // keys ascending.
            Print{writer.member("args")}.list(call.args);
            writer.string("call", call.name);
            writer.finish();
        }
    };
    std::visit(Print{out}, value.data);
}

namespace {

std::size_t number_size(double number) {
    std::string text;  // short enough to stay inside the string
    json::append_float(text, number);
    return text.size();
}

// Brackets and the commas between `count` elements.
std::size_t list_frame(std::size_t count) { return 2 + (count == 0 ? 0 : count - 1); }

std::size_t list_size(const std::vector<Value>& items) {
    // For [2.0,3.0] the frame is 3 (two brackets, one comma) and the elements 3 each, 9 in all.
    std::size_t size = list_frame(items.size());
    for (const auto& item : items) size += printed_size(item);
    return size;
}

std::size_t list_size(const Items& items) {
    std::size_t size = list_frame(items.size());
    if (const auto* numbers = items.numbers())
        for (std::size_t i = 0; i < numbers->size(); ++i) size += number_size((*numbers)[i]);
    else
        for (const Value& item : items) size += printed_size(item);
    return size;
}

}  // namespace

std::size_t printed_size(const Value& value) {
    struct Size {
        std::size_t operator()(const std::string& text) const { return json::string_size(text); }
        std::size_t operator()(double number) const { return number_size(number); }
        std::size_t operator()(bool flag) const { return flag ? 4 : 5; }
        std::size_t operator()(const Null&) const { return 4; }
        std::size_t operator()(const Identifier& name) const { return json::string_size(name.name); }
        std::size_t operator()(const Array& array) const { return list_size(array.items); }
        std::size_t operator()(const Object& object) const {
            std::map<std::string_view, const Value*> members;
            for (const auto& [key, member] : object.members) members[key] = &member;
            // Braces and commas count as a list's do, but over the distinct keys: a repeated key
            // is printed once. The 1 added per member is its colon.
            std::size_t size = list_frame(members.size());
            for (const auto& [key, member] : members) size += json::string_size(key) + 1 + printed_size(*member);
            return size;
        }
        std::size_t operator()(const Call& call) const {
            // The literal is the fixed part, 17 bytes. For cut("s3", 2) the list ["s3",2.0] adds
            // 10 and "cut" with its quotes 5, giving 32.
            return std::string_view(R"({"args":,"call":})").size() + list_size(call.args) +
                   json::string_size(call.name);
        }
    };
    return std::visit(Size{}, value.data);
}

Value from_json(const json::Value& value) {
    switch (value.kind()) {
    case json::Value::Kind::null: return Value{Null{}};
    case json::Value::Kind::boolean: return Value{value.as_bool()};
    case json::Value::Kind::number: return Value{value.as_number().as_double()};
    case json::Value::Kind::string: return Value{value.as_string()};
    case json::Value::Kind::array: {
        Array array;
        // push_back chooses the storage as elements arrive: numbers alone stay packed, and the
        // first element of another kind unpacks them.
        for (const auto& item : value.as_array()) array.items.push_back(from_json(item));
        return Value{std::move(array)};
    }
    case json::Value::Kind::object: {
        Object object;
        // A call written by to_json comes back as a plain object with the members args and call,
        // not as a Call. `lines` stays empty, as no source text was read.
        for (const auto& [key, member] : value.as_object()) object.members.emplace_back(key, from_json(member));
        return Value{std::move(object)};
    }
    case json::Value::Kind::packed: break;  // made for answers only, never read back
    }
    return Value{Null{}};
}

}  // namespace tessary::agent::parse
