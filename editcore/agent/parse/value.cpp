#include "editcore/agent/parse/value.hpp"

namespace tessary::parse {

struct Items::Storage {
    std::vector<Value> values;    // every element, once one is not a number
    std::vector<double> numbers;  // every element while all are numbers
};

std::size_t Items::size() const {
    if (!m_storage) return 0;
    return m_storage->values.empty() ? m_storage->numbers.size() : m_storage->values.size();
}

Value Items::operator[](std::size_t index) const {
    return m_storage->values.empty() ? Value{m_storage->numbers[index]} : m_storage->values[index];
}

Value Items::front() const { return (*this)[0]; }

Items::iterator Items::begin() const { return iterator(this, 0); }
Items::iterator Items::end() const { return iterator(this, size()); }

const Value& Items::iterator::operator*() const {
    if (const auto* values = m_items->values()) return (*values)[m_index];
    m_number = Value{(*m_items->numbers())[m_index]};
    return m_number;
}

const std::vector<double>* Items::numbers() const {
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
    if (storage.values.empty())
        if (const auto* number = std::get_if<double>(&value.data)) {
            storage.numbers.push_back(*number);
            return;
        }
    if (!storage.numbers.empty()) {
        storage.values.reserve(storage.numbers.size() + 1);
        for (const double number : storage.numbers) storage.values.push_back(Value{number});
        storage.numbers = {};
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

}  // namespace tessary::parse
