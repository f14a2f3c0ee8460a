#pragma once

#include <memory>
#include <optional>

#include <QSettings>
#include <QString>

#include "TessaryApp/kit/models/defaults_store.hpp"

namespace tessary::app {

// A defaults store kept in a JSON settings file (arrays, dictionaries and Booleans keep their types).
class SettingsStore final : public DefaultsStore {
public:
    enum class Access { writable, any };
    // The store in `file`; nothing when the file cannot be read or, with `writable`, not written.
    [[nodiscard]] static std::unique_ptr<SettingsStore> open(const QString& file, Access access);

    // The file of the standard store and of a named suite's store, under the user's configuration folder.
    [[nodiscard]] static QString standardFile();
    [[nodiscard]] static QString suiteFile(const QString& suite);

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

    [[nodiscard]] QSettings& settings() { return *m_settings; }

private:
    explicit SettingsStore(std::unique_ptr<QSettings> settings) : m_settings(std::move(settings)) {}
    std::unique_ptr<QSettings> m_settings;
};

}  // namespace tessary::app
