/*
 * Keeps settings in a JSON file by registering JSON as a QSettings format: QSettings handles
 * caching and saving, and the two functions here translate between the file and its map. open
 * makes a store over one file. The getters check the stored type before converting, so a missing
 * or mistyped value comes back as nullopt, or as false for a flag.
 */
#include "TessaryApp/kit/settings_store.hpp"

#include <QDir>
#include <QFileInfo>
#include <QIODevice>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

namespace tessary::app {

namespace {

bool read_json(QIODevice& device, QSettings::SettingsMap& map) {
    const QByteArray bytes = device.readAll();
    // An empty or blank file counts as a store without values, not as a format error.
    if (bytes.trimmed().isEmpty()) return true;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    // The top level must be an object, because its members become the settings keys. Returning
    // false makes QSettings report a format error, which open checks through status.
    if (error.error != QJsonParseError::NoError || !document.isObject()) return false;
    map = document.object().toVariantMap();
    return true;
}

bool write_json(QIODevice& device, const QSettings::SettingsMap& map) {
    const QByteArray bytes = QJsonDocument(QJsonObject::fromVariantMap(map)).toJson(QJsonDocument::Indented);
    // A partial write counts as a failure.
    return device.write(bytes) == bytes.size();
}

QSettings::Format json_format() {
    // Each registerFormat call would take up another custom format, so the static makes it happen
    // once.
    static const QSettings::Format format = QSettings::registerFormat("json", read_json, write_json);
    return format;
}

QString key(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

QString SettingsStore::standardFile() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/Tessary/Tessary.json";
}

QString SettingsStore::suiteFile(const QString& suite) {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/Tessary/suites/" + suite +
           ".json";
}

std::unique_ptr<SettingsStore> SettingsStore::open(const QString& file, Access access) {
    // mkpath also succeeds when the folder already exists, so false means that it could not be
    // made.
    const bool folder = QDir().mkpath(QFileInfo(file).absolutePath());
    auto settings = std::make_unique<QSettings>(file, json_format());
    const bool writable = folder && settings->isWritable();
    // Only writable access is refused for a file that cannot be parsed or written; otherwise the
    // caller still gets a store.
    if (access == Access::writable && (settings->status() != QSettings::NoError || !writable)) return nullptr;
    return std::unique_ptr<SettingsStore>(new SettingsStore(std::move(settings)));
}

std::optional<std::vector<std::string>> SettingsStore::stringArray(const std::string& name) const {
    const QVariant value = m_settings->value(key(name));
    // nullopt tells a missing or mistyped value from a stored empty list, which gives an empty
    // vector.
    if (value.typeId() != QMetaType::QVariantList && value.typeId() != QMetaType::QStringList) return std::nullopt;
    std::vector<std::string> out;
    for (const QVariant& element : value.toList())
        if (element.typeId() == QMetaType::QString) out.push_back(element.toString().toStdString());
    return out;
}

std::optional<std::map<std::string, std::string>> SettingsStore::stringDictionary(const std::string& name) const {
    const QVariant value = m_settings->value(key(name));
    // As with arrays, a stored empty object gives an empty map, and members that are not strings
    // are left out.
    if (value.typeId() != QMetaType::QVariantMap) return std::nullopt;
    std::map<std::string, std::string> out;
    const QVariantMap map = value.toMap();
    for (auto it = map.begin(); it != map.end(); ++it)
        if (it.value().typeId() == QMetaType::QString)
            out.emplace(it.key().toStdString(), it.value().toString().toStdString());
    return out;
}

bool SettingsStore::boolValue(const std::string& name) const {
    const QVariant value = m_settings->value(key(name));
    // There is no conversion: the number 1 or the text "true" reads as false.
    return value.typeId() == QMetaType::Bool && value.toBool();
}

std::optional<std::string> SettingsStore::data(const std::string& name) const {
    const QVariant value = m_settings->value(key(name));
    if (value.typeId() != QMetaType::QString) return std::nullopt;
    return value.toString().toStdString();
}

void SettingsStore::setStringArray(const std::string& name, const std::vector<std::string>& value) {
    // Stored as a list of variants, the same type a JSON array has after loading, so stringArray
    // reads it alike before and after a save.
    QVariantList list;
    for (const std::string& element : value) list.push_back(QString::fromStdString(element));
    m_settings->setValue(key(name), list);
}

void SettingsStore::setStringDictionary(const std::string& name, const std::map<std::string, std::string>& value) {
    QVariantMap map;
    for (const auto& [k, v] : value) map.insert(QString::fromStdString(k), QString::fromStdString(v));
    m_settings->setValue(key(name), map);
}

void SettingsStore::setBool(const std::string& name, bool value) { m_settings->setValue(key(name), value); }

// The bytes are UTF-8 text (JSON records); the settings file keeps them readable.
void SettingsStore::setData(const std::string& name, const std::string& bytes) {
    m_settings->setValue(key(name), QString::fromStdString(bytes));
}

void SettingsStore::remove(const std::string& name) { m_settings->remove(key(name)); }

}  // namespace tessary::app
