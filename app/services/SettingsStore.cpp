#include "SettingsStore.h"

#include "XmlNesting.h"

#include "Constants.h"
#include "Logger.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QPoint>
#include <QSettings>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace {

const char *const kOrganisation = "Tarvelon";
const char *const kApplication = "Orbilux";

using Guard = std::lock_guard<std::recursive_mutex>;

} // namespace

SettingsStore *SettingsStore::instance()
{
    static SettingsStore *store = new SettingsStore;
    return store;
}

SettingsStore::SettingsStore()
    : m_settings(new QSettings(QSettings::NativeFormat, QSettings::UserScope,
                               QString::fromLatin1(kOrganisation), QString::fromLatin1(kApplication)))
{
    registerBuiltInDefaults();
}

SettingsStore::~SettingsStore()
{
    delete m_settings;
}

void SettingsStore::registerBuiltInDefaults()
{
    const QString home = QDir::homePath();
    const QList<QPair<QString, QVariant>> defaults = {
        {"View/Image_arrangement/Column_count", 1},
        {"View/Image_arrangement/Row_count", 1},
        {"View/Series_arrangement/Column_count", 0},
        {"View/Series_arrangement/Row_count", 0},
        {"General/Log_name", QStringLiteral("orbilux.log")},
        {"General/Log_path", QDir::tempPath()},
        {"General/Log_level", -1},
        {"Monitor/Monitor_count", 1},
        {"Skins/Skin_name", QStringLiteral("gray")},
        {"General/MSSQL_instance_name", QStringLiteral(".\\SQLEXPRESS")},
        {"General/Workspace_path", home + QStringLiteral("/OrbiluxWorkspace")},
        {"Form/BaseImageForm/Default_tool", QString()},
        {"Form/BaseImageForm/Default_mode", QString()},
        {"Form/BaseImageForm/Default_dsa_width", QVariant()},
        {"Form/BaseImageForm/Default_dsa_center", QVariant()},
        {"Form/BaseImageForm/Export_image", home},
        {"Form/BaseImageForm/Series_linkage_all_lines_visible", false},
        {"Form/BaseImageForm/Series_linkage_on_selected_view", false},
        {"Form/BaseImageForm/Series_linkage_from_selected_view", true},
        {"Form/BaseImageForm/Series_linkage_current_line_color", QColor(Qt::darkGreen)},
        {"Form/BaseImageForm/Series_linkage_current_line_width", 1.0},
        {"Form/BaseImageForm/Series_linkage_bound_line_color", QColor(Qt::yellow)},
        {"Form/BaseImageForm/Series_linkage_bound_line_width", 0.5},
        {"Form/BaseImageForm/Series_linkage_base_line_color", QColor(Qt::darkGreen)},
        {"Form/BaseImageForm/Series_linkage_base_line_width", 0.5},
        {"StudyList/Compress", QStringLiteral("1")},
        {"StudyList/LastUsedPath", home},
        {"StudyList/Local_storage_autoloading", false},
        {"StudyList/Autoloading_period", 0},
        {"StudyList/Allow_edit_study_fields", false},
        {"Miscellaneous/Last_export_type", 0},
        {"Miscellaneous/Last_capture_type", 2},
        {"Form/BaseImageForm/Export_image_extension", QStringLiteral(".png")},
        {"View/Splitter_proirity", 1},
        {"View/Image_scrolling", 0},
        {"Volume/Last_export_type", 1},
        {"Volume/Last_used_rotation_axis", 1},
        {"Volume/Last_used_rotation_angle", 90},
        {"Volume/Last_used_rotation_step", 5},
        {"Volume/Save_mpr_view_sizes", false},
        {"Volume/Axial_view_splitter_num", 0},
        {"Volume/Axial_view_index", 0},
        {"Volume/Saggital_view_splitter_num", 0},
        {"Volume/Saggital_view_index", 1},
        {"Volume/Coronal_view_splitter_num", 1},
        {"Volume/Coronal_view_index", 0},
        {"Volume/Curved_view_splitter_num", 1},
        {"Volume/Curved_view_index", 1},
        {"Volume/Marker_text", QString()},
        {"Volume/Marker_radius", 3},
        {"Volume/Marker_line_width", 1},
        {"Volume/Marker_color", QColor(Qt::green)},
        {"Volume/Quality_dialog_pos", QPoint(-1, -1)},
        {"Volume/Export_path", QString()},
        {"Tools/Annotation_tool/Color", QColor(Qt::red)},
        {"Tools/Annotation_tool/Line_width", 3.0f},
        {"Tools/Annotation_tool/Text_size", 12},
        {"Tools/Roi_tool/Color", QColor(Qt::red)},
        {"Tools/Roi_tool/Line_width", 3.0f},
        {"Tools/Roi_tool/Text_size", 10},
        {"Tools/Measuring_tool/Is_footnote_line_visible", false},
        {"Miscellaneous/Last_used_series_name_base", QStringLiteral("Exported Series")},
        {"Miscellaneous/Last_used_series_name_volume", QStringLiteral("3D Volume")},
        {"Miscellaneous/Last_used_series_name_mpr", QStringLiteral("MPR")},
        {"Volume/SeriesSlicesMode", 1},
    };
    Guard guard(m_lock);
    for (const auto &entry : defaults)
        m_defaults.insert(entry.first, entry.second);
}

QVariant SettingsStore::value(const QString &key) const
{
    Guard guard(m_lock);
    return m_settings->value(key, m_defaults.value(key));
}

void SettingsStore::setValue(const QString &key, const QVariant &value)
{
    Guard guard(m_lock);
    // The value held already: writing it again would only rewrite and flush
    // the file, on the GUI thread, where forms store their choices as they open.
    // QVariant's == converts between types ("1.50" equals 1.5): only the
    // same type with the same value is the value held.
    if (m_settings->contains(key)) {
        const QVariant held = m_settings->value(key);
        if (held.userType() == value.userType() && held == value)
            return;
    }
    m_settings->setValue(key, value);
}

void SettingsStore::setDefaultValue(const QString &key, const QVariant &value)
{
    Guard guard(m_lock);
    m_defaults.insert(key, value);
}

QVariant SettingsStore::defaultValue(const QString &key) const
{
    Guard guard(m_lock);
    return m_defaults.value(key);
}

bool SettingsStore::contains(const QString &key) const
{
    Guard guard(m_lock);
    return m_settings->contains(key);
}

void SettingsStore::remove(const QString &key)
{
    Guard guard(m_lock);
    m_settings->remove(key);
}

QStringList SettingsStore::childGroups() const
{
    Guard guard(m_lock);
    return m_settings->childGroups();
}

QStringList SettingsStore::childKeys() const
{
    Guard guard(m_lock);
    return m_settings->childKeys();
}

void SettingsStore::beginGroup(const QString &prefix)
{
    Guard guard(m_lock);
    m_settings->beginGroup(prefix);
}

void SettingsStore::endGroup()
{
    Guard guard(m_lock);
    m_settings->endGroup();
}

int SettingsStore::beginReadArray(const QString &prefix)
{
    Guard guard(m_lock);
    return m_settings->beginReadArray(prefix);
}

void SettingsStore::beginWriteArray(const QString &prefix, int size)
{
    Guard guard(m_lock);
    m_settings->beginWriteArray(prefix, size);
}

void SettingsStore::setArrayIndex(int i)
{
    Guard guard(m_lock);
    m_settings->setArrayIndex(i);
}

void SettingsStore::endArray()
{
    Guard guard(m_lock);
    m_settings->endArray();
}

bool SettingsStore::sync()
{
    Guard guard(m_lock);
    m_settings->sync();
    // QSettings keeps the first error it met: one line is enough.
    const QSettings::Status status = m_settings->status();
    if (status == QSettings::NoError)
        return true;
    if (!m_writeFailed) {
        Logger::error() << "SettingsStore::sync() - cannot write the settings to "
                        << m_settings->fileName() << ": "
                        << (status == QSettings::AccessError ? "access error" : "format error")
                        << "; changes are lost when the program ends";
    }
    m_writeFailed = true;
    return false;
}

bool SettingsStore::takeWriteFailureReport()
{
    Guard guard(m_lock);
    if (!m_writeFailed || m_writeFailureReported)
        return false;
    m_writeFailureReported = true;
    return true;
}

QString SettingsStore::fileName() const
{
    Guard guard(m_lock);
    return m_settings->fileName();
}

int SettingsStore::monitorCount()
{
    Guard guard(m_lock);
    const int size = m_settings->beginReadArray(QStringLiteral("countMonitorUse"));
    m_settings->endArray();
    return size / 2;
}

int SettingsStore::usedMonitorCount()
{
    Guard guard(m_lock);
    const int monitors = m_settings->beginReadArray(QStringLiteral("countMonitorUse")) / 2;
    int used = 0;
    for (int i = 0; i < monitors; ++i) {
        m_settings->setArrayIndex(2 * i);
        if (value(QStringLiteral("Monitors")).toInt() == 1)
            ++used;
    }
    m_settings->endArray();
    return used;
}

int SettingsStore::monitorCountSetting() const
{
    const int count = value(QStringLiteral("Monitor/Monitor_count")).toInt();
    return (count == 101 || count == 102) ? 2 : count;
}

void SettingsStore::replaceSettings(const QString &organisation, const QString &application)
{
    Guard guard(m_lock);
    delete m_settings;
    m_settings = new QSettings(QSettings::NativeFormat, QSettings::UserScope, organisation, application);
    m_writeFailed = false;
    m_writeFailureReported = false;
    registerBuiltInDefaults();
}

QString SettingsStore::encodeKey(const QString &text)
{
    const QVector<QChar> &escaped = Constants::settingsKeyEscapeCharacters();
    bool needed = false;
    for (QChar c : escaped)
        needed = needed || text.contains(c);
    if (!needed)
        return text;

    QString result;
    result.reserve(text.size() + 8);
    for (QChar c : text) {
        if (escaped.contains(c))
            result += QLatin1Char('%') + QStringLiteral("%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            result += c;
    }
    return result;
}

QString SettingsStore::decodeKey(const QString &text)
{
    if (!text.contains(QLatin1Char('%')))
        return text;

    QString result;
    result.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('%') && i + 2 < text.size()) {
            bool ok = false;
            const int code = text.mid(i + 1, 2).toInt(&ok, 16);
            if (ok) {
                result += QChar(code);
                i += 2;
            } else {
                result += QLatin1Char('%');
            }
        } else {
            result += c;
        }
    }
    return result;
}

bool SettingsStore::writeXml(const QString &fileName) const
{
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;

    QXmlStreamWriter xml(&file);
    xml.setAutoFormatting(true);
    xml.setAutoFormattingIndent(2);
    xml.writeStartDocument(QStringLiteral("1.0"));
    xml.writeStartElement(QStringLiteral("Settings"));

    const QRegularExpression &namePattern = Constants::settingsXmlElementNamePattern();
    QStringList keys;
    {
        Guard guard(m_lock);
        keys = m_settings->allKeys();
    }
    QStringList previous;
    for (const QString &key : keys) {
        const QStringList components = key.split(QLatin1Char('/'));
        int shared = 0;
        while (shared < components.size() && shared < previous.size()
               && components.at(shared) == previous.at(shared))
            ++shared;
        for (int i = shared; i < previous.size(); ++i)
            xml.writeEndElement();
        for (int i = shared; i < components.size(); ++i) {
            const QString &component = components.at(i);
            const QRegularExpressionMatch match = namePattern.match(component);
            if (match.hasMatch() && match.capturedLength() == component.size()) {
                xml.writeStartElement(component);
            } else {
                xml.writeStartElement(QStringLiteral("Name_in_attribute"));
                xml.writeAttribute(QStringLiteral("Real_name"), component);
            }
        }
        xml.writeCharacters(value(key).toString());
        previous = components;
    }
    for (int i = 0; i < previous.size(); ++i)
        xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndDocument();

    Logger::info() << "Writing settings to XML file finished successfully";
    return true;
}

bool SettingsStore::readXml(const QString &fileName, QMap<QString, QVariant> &values)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // The depth is measured below as the file is read; the attributes of
    // an element must be counted before the streaming reader sees them.
    qint64 line = 0;
    const XmlNesting::Excess excess = XmlNesting::measureAttributes(&file, &line);
    if (excess != XmlNesting::Excess::None) {
        Logger::warn() << "SettingsStore::readXml() - " << XmlNesting::describe(excess) << " at line " << line;
        return false;
    }

    QXmlStreamReader xml(&file);
    // Prefixes are left unresolved: the file has none of its own, and
    // resolving one walks every namespace declaration in scope, which a file
    // within the bounds of depth and attributes holds by the ten thousand.
    xml.setNamespaceProcessing(false);
    // The key of the open element is kept as it grows and shrinks: joining
    // every open name again for each value made deep nesting quadratic.
    QVector<int> keyLengths;
    QString key;
    int depth = 0;
    bool tooDeep = false;
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            if (++depth > XmlNesting::MaxDepth) {
                tooDeep = true;
                break;
            }
            if (xml.name() == QLatin1String("Settings"))
                continue;
            const QXmlStreamAttributes attributes = xml.attributes();
            keyLengths.push_back(key.size());
            if (keyLengths.size() > 1)
                key += QLatin1Char('/');
            if (attributes.hasAttribute(QStringLiteral("Real_name")))
                key += attributes.value(QStringLiteral("Real_name"));
            else
                key += xml.name();
        } else if (token == QXmlStreamReader::EndElement) {
            --depth;
            if (!keyLengths.isEmpty()) {
                key.truncate(keyLengths.back());
                keyLengths.pop_back();
            }
        } else if (token == QXmlStreamReader::Characters && !xml.isWhitespace()) {
            values.insert(key, QVariant(xml.text().toString()));
        }
    }
    if (tooDeep) {
        Logger::warn() << "SettingsStore::readXml() - elements nested too deeply at line "
                       << xml.lineNumber();
        return false;
    }
    if (xml.hasError()) {
        Logger::warn() << "SettingsStore::readXml() - " << xml.errorString();
        return false;
    }
    Logger::info() << "Reading settings form XML file finished successfully";
    return true;
}
