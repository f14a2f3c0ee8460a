#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tessary::app {

// A user-defaults store: the application's settings, or a named suite's. The GUI adapts its settings
// backend to this so that the rules over stored keys stay plain, testable code.
class DefaultsStore {
public:
    virtual ~DefaultsStore() = default;

    // The array stored under `key`, keeping only its string elements; nothing when the key is absent or not an array.
    [[nodiscard]] virtual std::optional<std::vector<std::string>> stringArray(const std::string& key) const = 0;
    // The dictionary stored under `key`, keeping only its string values; nothing when absent or not a dictionary.
    [[nodiscard]] virtual std::optional<std::map<std::string, std::string>> stringDictionary(
        const std::string& key) const = 0;
    // The Boolean under `key`; false when absent or of another type.
    [[nodiscard]] virtual bool boolValue(const std::string& key) const = 0;
    // The bytes under `key`; nothing when absent.
    [[nodiscard]] virtual std::optional<std::string> data(const std::string& key) const = 0;

    virtual void setStringArray(const std::string& key, const std::vector<std::string>& value) = 0;
    virtual void setStringDictionary(const std::string& key, const std::map<std::string, std::string>& value) = 0;
    virtual void setBool(const std::string& key, bool value) = 0;
    virtual void setData(const std::string& key, const std::string& bytes) = 0;
    virtual void remove(const std::string& key) = 0;
};

// A store held in memory: for tests and for runs that must not touch any settings file.
class MemoryDefaultsStore final : public DefaultsStore {
public:
    [[nodiscard]] std::optional<std::vector<std::string>> stringArray(const std::string& key) const override;
    [[nodiscard]] std::optional<std::map<std::string, std::string>> stringDictionary(
        const std::string& key) const override;
    [[nodiscard]] bool boolValue(const std::string& key) const override;
    [[nodiscard]] std::optional<std::string> data(const std::string& key) const override;
    void setStringArray(const std::string& key, const std::vector<std::string>& value) override;
    void setStringDictionary(const std::string& key, const std::map<std::string, std::string>& value) override;
    void setBool(const std::string& key, bool value) override;
    void setData(const std::string& key, const std::string& bytes) override;
    void remove(const std::string& key) override;

    // How many writes (sets and removals) the store has seen, so callers can tell a skipped write.
    [[nodiscard]] int writes() const { return m_writes; }

private:
    std::map<std::string, std::vector<std::string>> m_arrays;
    std::map<std::string, std::map<std::string, std::string>> m_dictionaries;
    std::map<std::string, bool> m_bools;
    std::map<std::string, std::string> m_data;
    int m_writes = 0;
};

}  // namespace tessary::app
