/*
 * Keeps settings in four maps, one per value type, behind the store interface. Each setter first
 * removes the key from all the maps and then stores the value in its own, so a key holds one type
 * at a time. Reads look only in the map of the requested type, so a key stored as another type
 * reads as absent.
 */
#include "TessaryApp/kit/models/defaults_store.hpp"

namespace tessary::app {

namespace {

// Returns a copy of the value, so a later write does not change what the caller holds.
template <class Map> auto lookup(const Map& map, const std::string& key) -> std::optional<typename Map::mapped_type> {
    const auto found = map.find(key);
    if (found == map.end()) return std::nullopt;
    return found->second;
}

}  // namespace

std::optional<std::vector<std::string>> MemoryDefaultsStore::stringArray(const std::string& key) const {
    return lookup(m_arrays, key);
}

std::optional<std::map<std::string, std::string>> MemoryDefaultsStore::stringDictionary(const std::string& key) const {
    return lookup(m_dictionaries, key);
}

bool MemoryDefaultsStore::boolValue(const std::string& key) const { return lookup(m_bools, key).value_or(false); }

std::optional<std::string> MemoryDefaultsStore::data(const std::string& key) const { return lookup(m_data, key); }

void MemoryDefaultsStore::setStringArray(const std::string& key, const std::vector<std::string>& value) {
    remove(key);
    m_arrays[key] = value;
}

void MemoryDefaultsStore::setStringDictionary(const std::string& key, const std::map<std::string, std::string>& value) {
    remove(key);
    m_dictionaries[key] = value;
}

void MemoryDefaultsStore::setBool(const std::string& key, bool value) {
    remove(key);
    m_bools[key] = value;
}

void MemoryDefaultsStore::setData(const std::string& key, const std::string& bytes) {
    remove(key);
    m_data[key] = bytes;
}

// This is the only place the write counter moves. A setter therefore counts once through its call
// here, and removing an absent key counts too.
void MemoryDefaultsStore::remove(const std::string& key) {
    m_arrays.erase(key);
    m_dictionaries.erase(key);
    m_bools.erase(key);
    m_data.erase(key);
    ++m_writes;
}

}  // namespace tessary::app
