#include "editcore/agent/parse/value.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string_view>

#include "base/growing_buffer.hpp"

namespace tessary::agent::parse {
namespace {

bool is_float(double number) {
    // The range is checked first: converting a double beyond it to float is undefined.
    return std::fabs(number) <= std::numeric_limits<float>::max() &&
           static_cast<double>(static_cast<float>(number)) == number;
}

}  // namespace

PackedNumbers::~PackedNumbers() {
    if (m_data != nullptr) free_room(m_data, m_room);
}

PackedNumbers::PackedNumbers(const PackedNumbers& other) : m_width(other.m_width) {
    if (other.m_size == 0) return;
    resize_room(other.m_size, other.m_width);
    std::memcpy(m_data, other.m_data, other.m_size * other.m_width);
    m_size = other.m_size;
}

void PackedNumbers::resize_room(std::size_t count, std::size_t width) {
    // Grown in place or remapped, never a fresh block and a copy.
    void* room = grow_room(m_data, m_room, count * width);
    if (room == nullptr) throw std::bad_alloc();
    m_data = static_cast<std::byte*>(room);
    m_room = count * width;
    m_capacity = count;
}

double PackedNumbers::operator[](std::size_t index) const {
    if (narrow()) {
        float number = 0;
        std::memcpy(&number, m_data + index * sizeof number, sizeof number);
        return number;
    }
    double number = 0;
    std::memcpy(&number, m_data + index * sizeof number, sizeof number);
    return number;
}

void PackedNumbers::push_back(double number) {
    if (narrow() && !is_float(number)) {
        // Widened in place, last first: the double of number i covers floats 2i and 2i+1, read before.
        resize_room(std::max<std::size_t>(m_capacity, 1), sizeof(double));
        for (std::size_t i = m_size; i-- > 0;) {
            float narrow_number = 0;
            std::memcpy(&narrow_number, m_data + i * sizeof(float), sizeof(float));
            const double wide = narrow_number;
            std::memcpy(m_data + i * sizeof(double), &wide, sizeof(double));
        }
        m_width = sizeof(double);
    }
    if (m_size == m_capacity) resize_room(std::max<std::size_t>(16, 2 * m_capacity), m_width);
    if (narrow()) {
        const auto narrow_number = static_cast<float>(number);
        std::memcpy(m_data + m_size * sizeof(float), &narrow_number, sizeof(float));
    } else {
        std::memcpy(m_data + m_size * sizeof(double), &number, sizeof(double));
    }
    ++m_size;
}

void PackedNumbers::clear() {
    if (m_data != nullptr) free_room(m_data, m_room);
    m_data = nullptr;
    m_room = 0;
    m_size = 0;
    m_capacity = 0;
    m_width = sizeof(float);
}

namespace {

// Calls whose arguments are all strings, as say lines are: each call's name and arguments stand in one buffer,
// each as a 4-byte length and its bytes, about thirty bytes for a say line where a value takes 72 and its
// arguments' block 160 more. A long list's say lines are most of its request, so both buffers grow without
// copying (see GrowingBuffer).
class PackedCalls {
public:
    [[nodiscard]] static bool fits(const Value& value) {
        const auto* call = std::get_if<Call>(&value.data);
        return call && call->name.size() <= kLongest && call->args.size() <= kLongest &&
               std::ranges::all_of(call->args, [](const Value& arg) {
                   const auto* text = std::get_if<std::string>(&arg.data);
                   return text && text->size() <= kLongest;
               });
    }

    [[nodiscard]] std::size_t size() const { return m_calls.size(); }
    [[nodiscard]] bool empty() const { return m_calls.empty(); }

    [[nodiscard]] Value operator[](std::size_t index) const {
        Value value;
        make(index, value);
        return value;
    }

    // The call at `index`, made in `out`: a value that held a call before keeps its strings' and its arguments'
    // room, so walking a long list allocates about once rather than once per string of each call.
    void make(std::size_t index, Value& out) const {
        const Entry& entry = m_calls[index];
        auto* call = std::get_if<Call>(&out.data);
        if (call == nullptr) call = &out.data.emplace<Call>();
        std::size_t at = entry.offset;
        piece(at, call->name);
        call->line = entry.line;
        call->args.resize(entry.count);
        for (Value& arg : call->args) {
            auto* text = std::get_if<std::string>(&arg.data);
            if (text == nullptr) text = &arg.data.emplace<std::string>();
            piece(at, *text);
        }
    }

    // A value that fits.
    void push_back(const Value& value) {
        const Call& call = std::get<Call>(value.data);
        m_calls.push_back({m_bytes.size(), call.line, static_cast<std::uint32_t>(call.args.size())});
        put(call.name);
        for (const Value& arg : call.args) put(std::get<std::string>(arg.data));
    }

    void clear() {
        m_calls.clear();
        m_bytes.clear();
    }

private:
    static constexpr std::size_t kLongest = std::numeric_limits<std::uint32_t>::max();

    struct Entry {
        std::size_t offset;  // of the name in the buffer
        std::uint32_t line;
        std::uint32_t count;  // of arguments
    };

    void put(std::string_view text) {
        const auto length = static_cast<std::uint32_t>(text.size());
        m_bytes.append(reinterpret_cast<const char*>(&length), sizeof length);
        m_bytes.append(text.data(), text.size());
    }
    void piece(std::size_t& at, std::string& text) const {
        std::uint32_t length = 0;
        std::memcpy(&length, m_bytes.data() + at, sizeof length);
        at += sizeof length;
        text.assign(m_bytes.data() + at, length);
        at += length;
    }

    GrowingBuffer<Entry> m_calls;
    GrowingBuffer<char> m_bytes;
};

}  // namespace

// At most one of the three holds elements.
struct Items::Storage {
    std::vector<Value> values;  // every element, once they cannot be packed
    PackedNumbers numbers;      // every element while all are numbers
    PackedCalls calls;          // every element while all are calls of strings
};

std::size_t Items::size() const {
    if (!m_storage) return 0;
    if (!m_storage->values.empty()) return m_storage->values.size();
    return m_storage->numbers.empty() ? m_storage->calls.size() : m_storage->numbers.size();
}

Value Items::operator[](std::size_t index) const {
    if (!m_storage->values.empty()) return m_storage->values[index];
    return m_storage->numbers.empty() ? m_storage->calls[index] : Value{m_storage->numbers[index]};
}

Value Items::front() const { return (*this)[0]; }

Items::iterator Items::begin() const { return iterator(this, 0); }
Items::iterator Items::end() const { return iterator(this, size()); }

const Value& Items::iterator::operator*() const {
    if (const auto* values = m_items->values()) return (*values)[m_index];
    const Storage& storage = *m_items->m_storage;
    if (storage.numbers.empty())
        storage.calls.make(m_index, m_made);
    else
        m_made = Value{storage.numbers[m_index]};
    return m_made;
}

const PackedNumbers* Items::numbers() const {
    return m_storage && m_storage->values.empty() && !m_storage->numbers.empty() ? &m_storage->numbers : nullptr;
}

const std::vector<Value>* Items::values() const {
    return m_storage && !m_storage->values.empty() ? &m_storage->values : nullptr;
}

Items::Storage& Items::own() {
    if (!m_storage)
        m_storage = std::make_shared<Storage>();
    else if (m_storage.use_count() > 1)
        m_storage = std::make_shared<Storage>(*m_storage);
    return *m_storage;
}

void Items::push_back(Value value) {
    Storage& storage = own();
    if (storage.values.empty()) {
        if (const auto* number = std::get_if<double>(&value.data); number && storage.calls.empty()) {
            storage.numbers.push_back(*number);
            return;
        }
        if (storage.numbers.empty() && PackedCalls::fits(value)) {
            storage.calls.push_back(value);
            return;
        }
        // Unpacked, the list's elements are made into values once.
        storage.values.reserve(size() + 1);
        for (std::size_t i = 0; i < storage.numbers.size(); ++i) storage.values.push_back(Value{storage.numbers[i]});
        for (std::size_t i = 0; i < storage.calls.size(); ++i) storage.values.push_back(storage.calls[i]);
        storage.numbers.clear();
        storage.calls.clear();
    }
    storage.values.push_back(std::move(value));
}

bool operator==(const Items& a, const Items& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i])) return false;
    return true;
}

bool operator==(const Member& a, const Member& b) { return a.first == b.first && a.second == b.second; }
bool operator==(const Object& a, const Object& b) { return a.members == b.members; }
bool operator==(const Value& a, const Value& b) { return a.data == b.data; }

}  // namespace tessary::agent::parse
