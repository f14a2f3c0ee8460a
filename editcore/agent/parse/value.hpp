#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

// A value read from project-view or tool-call text: data only, nothing in it is ever run.
namespace tessary::agent::parse {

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
    // Where each member's key starts, from 1, for an object read from text (beside the members, which stay
    // plain pairs); shorter or empty for one made otherwise. Not part of the value: the same object written
    // on other lines is equal.
    std::vector<std::uint32_t> lines = {};
    friend bool operator==(const Object&, const Object&);
};
// The numbers of a list packed: four bytes each while every one is a float exactly (as numbers written with
// few digits are), eight bytes each from the first that is not. The room grows and widens in place where it
// can (a large block is moved by remapping its pages, not copied), so a long list never stands in memory
// twice while it is read.
class PackedNumbers {
public:
    PackedNumbers() = default;
    PackedNumbers(const PackedNumbers& other);
    PackedNumbers& operator=(const PackedNumbers&) = delete;
    ~PackedNumbers();

    [[nodiscard]] std::size_t size() const { return m_size; }
    [[nodiscard]] bool empty() const { return m_size == 0; }
    [[nodiscard]] double operator[](std::size_t index) const;
    // Whether the numbers are held as floats (every one is a float exactly).
    [[nodiscard]] bool narrow() const { return m_width == sizeof(float); }
    void push_back(double number);
    void clear();

private:
    void resize_room(std::size_t count, std::size_t width);

    std::byte* m_data = nullptr;  // from grow_room, m_room bytes
    std::size_t m_room = 0;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
    std::size_t m_width = sizeof(float);
};

// The elements of an array, in order. A list of numbers alone is held as its numbers, packed (four or eight
// bytes each rather than a value each); a list of calls whose arguments are all strings (say lines, for
// one) is held packed too, each call's name and arguments in one buffer. Copies of a list share its
// elements: binding a long list to a parameter copies no element. `operator[]` and `front()` hand out
// copies; iterating hands out references that stay valid until the iterator moves on (an element of a packed
// list is made into a value in the iterator).
class Items {
public:
    class iterator;

    [[nodiscard]] std::size_t size() const;
    [[nodiscard]] bool empty() const { return size() == 0; }
    [[nodiscard]] Value operator[](std::size_t index) const;
    [[nodiscard]] Value front() const;
    [[nodiscard]] iterator begin() const;
    [[nodiscard]] iterator end() const;
    // The numbers when every element is one (none for an empty list), else null.
    [[nodiscard]] const PackedNumbers* numbers() const;
    // The elements as values when they are not packed (the list mixes kinds, or holds other values than
    // numbers and calls of strings), else null.
    [[nodiscard]] const std::vector<Value>* values() const;

    void push_back(Value value);

    friend bool operator==(const Items&, const Items&);

private:
    struct Storage;
    Storage& own();

    std::shared_ptr<Storage> m_storage;
};

struct Array {
    Items items;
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

class Items::iterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = Value;
    using difference_type = std::ptrdiff_t;
    using pointer = const Value*;
    using reference = const Value&;

    iterator() = default;
    iterator(const Items* items, std::size_t index) : m_items(items), m_index(index) {}
    [[nodiscard]] const Value& operator*() const;
    iterator& operator++() {
        ++m_index;
        return *this;
    }
    void operator++(int) { ++m_index; }
    friend bool operator==(const iterator& a, const iterator& b) { return a.m_index == b.m_index; }

private:
    const Items* m_items = nullptr;
    std::size_t m_index = 0;
    mutable Value m_made;  // the element handed out when the list is packed
};

}  // namespace tessary::agent::parse
