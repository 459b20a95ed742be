// The presets file: read whole into a DOM, written as a stream.
#include "RenderConfigStore.h"
#include "RenderConfigPrecision.h"

#include "Logger.h"
#include "RenderConfigPresets.h"
#include "XmlNesting.h"

#include <QDomDocument>
#include <QDomElement>
#include <QFile>
#include <QSaveFile>
#include <QSet>
#include <QXmlStreamWriter>

#include <algorithm>
#include <cmath>

namespace {

// The tags of a configuration as its element is read: looked up in a set
// and handed to the configuration once. A copy of the list and a walk of it
// for each tag made a file of 40 000 tags take most of a minute to load.
// Compared as RenderConfig::hasTag compares them, without case.
class TagsRead
{
public:
    explicit TagsRead(RenderConfig &config) : m_config(config) {}

    void add(const QString &value)
    {
        if (value.isEmpty())
            return;
        if (!m_started) {
            m_started = true;
            for (const QString &known : m_config.tags())
                m_known.insert(known.toCaseFolded());
        }
        const QString folded = value.toCaseFolded();
        if (m_known.contains(folded))
            return;
        m_known.insert(folded);
        m_added.append(value);
    }
    // Hands the tags read to the configuration, which may take tags from
    // elsewhere before the next add().
    void flush()
    {
        if (!m_added.isEmpty())
            m_config.setTags(m_config.tags() + m_added);
        m_added.clear();
        m_known.clear();
        m_started = false;
    }

private:
    RenderConfig &m_config;
    QStringList m_added;
    QSet<QString> m_known;
    bool m_started = false;
};

const char *const kModeNames[] = {"Unknown", "Default", "Fluoroscopy", "MPR", "MIP"};
constexpr int kModeCount = int(sizeof(kModeNames) / sizeof(kModeNames[0]));

QString mainChartName()
{
    return QCoreApplication::translate("RenderConfig", "Main");
}

bool equalsIgnoringCase(const QString &text, const char *word)
{
    return text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

int modeFromText(const QString &text)
{
    for (int mode = 1; mode < kModeCount; ++mode) {
        if (equalsIgnoringCase(text, kModeNames[mode]))
            return mode;
    }
    return RenderConfig::UnknownMode;
}

QString modeText(int mode)
{
    return QLatin1String(mode >= 0 && mode < kModeCount ? kModeNames[mode] : kModeNames[0]);
}

QString originText(int origin)
{
    return origin == RenderConfig::DefaultOrigin ? QStringLiteral("default") : QStringLiteral("custom");
}

// A number attribute; missing ones read as their default text. A present text
// that is neither a number nor one of the special codes reads as NaN and is
// reported with where it was found.
FixedDecimal readNumber(const QDomElement &element, const char *attribute, const char *defaultText,
                        const QString &where)
{
    const QString name = QLatin1String(attribute);
    const bool present = element.hasAttribute(name);
    const QString text = present ? element.attribute(name) : QLatin1String(defaultText);
    FixedDecimal value(0, kPrecision);
    value.setValue(text);
    if (present && std::isnan(value.toDouble()) && text != QLatin1String("NaN")
        && text != QLatin1String("undef")) {
        Logger::warn() << "RenderConfigStore::load() - Not a number, read as NaN: " << where
                       << ", attribute \"" << name << "\" = \"" << text << "\"";
    }
    return value;
}

ChartPoint readChartPoint(const QDomElement &element, const QString &where)
{
    ChartPoint point;
    point.density = readNumber(element, "density", "0", where);
    point.opacity = readNumber(element, "opacity", "1", where);
    point.r = readNumber(element, "r", "0", where);
    point.g = readNumber(element, "g", "0", where);
    point.b = readNumber(element, "b", "0", where);
    point.ambient = readNumber(element, "ambient", "1", where);
    point.diffuse = readNumber(element, "diffuse", "1", where);
    point.specular = readNumber(element, "specular", "1", where);
    return point;
}

RenderLight readLight(const QDomElement &element, const QString &configWhere)
{
    RenderLight light;
    light.name = element.attribute(QStringLiteral("name"));
    light.enabled = element.attribute(QStringLiteral("enabled")) == QLatin1String("true");
    const QString where = configWhere + QStringLiteral(", light \"%1\"").arg(light.name);
    light.r = readNumber(element, "r", "", where);
    light.g = readNumber(element, "g", "", where);
    light.b = readNumber(element, "b", "", where);
    light.x = readNumber(element, "x", "1", where);
    light.y = readNumber(element, "y", "1", where);
    light.z = readNumber(element, "z", "1", where);
    return light;
}

void writeChartPoints(QXmlStreamWriter &writer, const QVector<ChartPoint> &points)
{
    for (const ChartPoint &point : points) {
        writer.writeEmptyElement(QStringLiteral("color"));
        writer.writeAttribute(QStringLiteral("density"), point.density.toString());
        writer.writeAttribute(QStringLiteral("opacity"), point.opacity.toString());
        writer.writeAttribute(QStringLiteral("r"), point.r.toString());
        writer.writeAttribute(QStringLiteral("g"), point.g.toString());
        writer.writeAttribute(QStringLiteral("b"), point.b.toString());
        writer.writeAttribute(QStringLiteral("ambient"), point.ambient.toString());
        writer.writeAttribute(QStringLiteral("diffuse"), point.diffuse.toString());
        writer.writeAttribute(QStringLiteral("specular"), point.specular.toString());
    }
}

void writeLights(QXmlStreamWriter &writer, const TransferFunction &function)
{
    for (const RenderLight &light : function.lights) {
        writer.writeEmptyElement(QStringLiteral("light"));
        writer.writeAttribute(QStringLiteral("name"), light.name);
        writer.writeAttribute(QStringLiteral("enabled"), light.enabled ? QStringLiteral("true") : QStringLiteral("false"));
        writer.writeAttribute(QStringLiteral("r"), light.r.toString());
        writer.writeAttribute(QStringLiteral("g"), light.g.toString());
        writer.writeAttribute(QStringLiteral("b"), light.b.toString());
        writer.writeAttribute(QStringLiteral("x"), light.x.toString());
        writer.writeAttribute(QStringLiteral("y"), light.y.toString());
        writer.writeAttribute(QStringLiteral("z"), light.z.toString());
    }
    writer.writeEmptyElement(QStringLiteral("shiny"));
    writer.writeAttribute(QStringLiteral("value"), function.shininess.toString());
}

} // namespace

bool RenderConfigStore::load(const QString &fileName)
{
    m_configs.clear();
    addGroup(createWindowLevelGroup());

    struct Preset
    {
        RenderConfig config;
        const char *hotkey;
    };
    const Preset presets[] = {
        {createGreyLevelConfig(false), "Shift+F1"}, {createGreyLevelConfig(true), "Shift+F2"},
        {createGreySigmoidConfig(), "Shift+F3"},    {createSpectrumConfig(), "Shift+F4"},
        {createSpectrumCubicConfig(), "Shift+F5"},  {createSpectrum2DConfig(), "Shift+F6"},
    };
    for (const Preset &preset : presets) {
        RenderConfig config = preset.config;
        config.setDefaultHotkey(QLatin1String(preset.hotkey));
        addConfig(config);
    }

    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        Logger::error() << "Can't open file: " << fileName;
        return false;
    }
    QDomDocument document;
    QString message;
    int line = 0;
    int column = 0;
    qint64 deepLine = 0;
    qint64 deepColumn = 0;
    const XmlNesting::Excess excess = XmlNesting::measure(&file, &deepLine, &deepColumn);
    if (excess != XmlNesting::Excess::None) {
        Logger::error() << "Can't parse dicom render settings. " << XmlNesting::describe(excess) << " at "
                        << deepLine << ":" << deepColumn;
        return false;
    }
    if (!document.setContent(&file, false, &message, &line, &column)) {
        Logger::error() << "Can't parse dicom render settings. " << message << " at " << line << ":" << column;
        return false;
    }

    ReadContext context;
    context.fileName = fileName;
    const QDomElement root = document.documentElement();
    for (QDomElement element = root.firstChildElement(); !element.isNull(); element = element.nextSiblingElement()) {
        const QString tag = element.tagName();
        if (tag == QLatin1String("config")) {
            RenderConfig config;
            readConfig(element, config, context);
            addConfig(config);
        } else if (tag == QLatin1String("group")) {
            RenderConfigGroup group;
            group.read(element);
            for (QDomElement child = element.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
                if (child.tagName() != QLatin1String("require"))
                    context.unknownElements.insert(child.tagName());
            }
            addGroup(group);
        } else {
            context.unknownElements.insert(tag);
        }
    }

    if (!context.unknownElements.isEmpty()) {
        QStringList names = context.unknownElements.values();
        std::sort(names.begin(), names.end());
        Logger::warn() << "RenderConfigStore::load() - Unknown elements ignored in " << fileName << ": "
                       << names.join(QStringLiteral(", "));
    }
    return true;
}

void RenderConfigStore::readConfig(const QDomElement &element, RenderConfig &config, ReadContext &context) const
{
    config.setName(element.attribute(QStringLiteral("name")));
    config.setType(equalsIgnoringCase(element.attribute(QStringLiteral("type")), "window")
                       ? RenderConfig::WindowType
                       : RenderConfig::AbsoluteType);
    config.setOrigin(equalsIgnoringCase(element.attribute(QStringLiteral("origin")), "default")
                         ? RenderConfig::DefaultOrigin
                         : RenderConfig::CustomOrigin);
    config.setMode(modeFromText(element.attribute(QStringLiteral("mode"))));
    config.setDefaultHotkey(element.attribute(QStringLiteral("default_hotkey")));
    readTransferFunction(element, config, false, context);
}

void RenderConfigStore::readTransferFunction(const QDomElement &element, RenderConfig &config, bool isDefault,
                                             ReadContext &context) const
{
    TransferFunction &function = isDefault ? config.defaultTransferFunction() : config.currentTransferFunction();
    const QString configWhere = QStringLiteral("config \"%1\"%2")
                                    .arg(config.name(), isDefault ? QStringLiteral(" (default)") : QString());
    bool chartSeen = false;
    TagsRead tags(config);
    for (QDomElement child = element.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
        config.setMarked(false);
        const QString tag = child.tagName();
        if (tag == QLatin1String("chart")) {
            chartSeen = true;
            RenderConfigChart chart;
            chart.name = child.attribute(QStringLiteral("name"));
            const QString where = configWhere + QStringLiteral(", chart \"%1\"").arg(chart.name);
            for (QDomElement point = child.firstChildElement(); !point.isNull(); point = point.nextSiblingElement())
                chart.points.append(readChartPoint(point, where));
            if (isDefault)
                function.charts.insert(chart.name, chart);
            else
                config.addChart(chart);
        } else if (tag == QLatin1String("color")) {
            // The older form, points straight in the configuration: only
            // before the first chart.
            if (chartSeen)
                continue;
            const QString name = mainChartName();
            const ChartPoint point = readChartPoint(child, configWhere + QStringLiteral(", chart \"%1\"").arg(name));
            if (isDefault) {
                RenderConfigChart &chart = function.charts[name];
                chart.name = name;
                chart.points.append(point);
            } else {
                if (!config.hasChart(name)) {
                    RenderConfigChart chart;
                    chart.name = name;
                    config.addChart(chart);
                }
                config.chartPoints(name).append(point);
            }
        } else if (tag == QLatin1String("light")) {
            function.lights.append(readLight(child, configWhere));
        } else if (tag == QLatin1String("shiny")) {
            function.shininess = readNumber(child, "value", "10", configWhere + QStringLiteral(", shiny"));
        } else if (tag == QLatin1String("tag")) {
            tags.add(child.attribute(QStringLiteral("value")));
        } else if (tag == QLatin1String("default") && !isDefault) {
            tags.flush();
            readTransferFunction(child, config, true, context);
        } else {
            context.unknownElements.insert(tag);
        }
    }
    tags.flush();
}

void RenderConfigStore::writeTransferFunction(QXmlStreamWriter &writer, const TransferFunction &function)
{
    for (const RenderConfigChart &chart : function.charts) {
        writer.writeStartElement(QStringLiteral("chart"));
        writer.writeAttribute(QStringLiteral("name"), chart.name);
        writeChartPoints(writer, chart.points);
        writer.writeEndElement();
    }
    writeLights(writer, function);
}

bool RenderConfigStore::save(const QString &fileName) const
{
    const QString backupName = fileName + QStringLiteral(".bak");
    QFile::remove(backupName);
    QFile::copy(fileName, backupName);

    // Written to a temporary file and renamed over the old one on success, so
    // a failure never leaves a torn or empty presets file.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly)) {
        Logger::error() << "Can't save dicom render settings to file: " << fileName;
        return false;
    }

    QXmlStreamWriter writer(&file);
    writer.setCodec("UTF-8");
    writer.setAutoFormatting(true);
    writer.setAutoFormattingIndent(2);
    writer.writeStartDocument(QStringLiteral("1.0"));
    writer.writeStartElement(QStringLiteral("voxelmodel"));

    for (const RenderConfig &config : m_configs) {
        if (config.origin() == RenderConfig::BuiltInOrigin)
            continue;
        writer.writeStartElement(QStringLiteral("config"));
        writer.writeAttribute(QStringLiteral("name"), config.name());
        writer.writeAttribute(QStringLiteral("type"), config.type() == RenderConfig::WindowType
                                                          ? QStringLiteral("window")
                                                          : QStringLiteral("absolute"));
        writer.writeAttribute(QStringLiteral("mode"), modeText(config.mode()));
        writer.writeAttribute(QStringLiteral("origin"), originText(config.origin()));
        if (!config.defaultHotkey().isEmpty())
            writer.writeAttribute(QStringLiteral("default_hotkey"), config.defaultHotkey());
        for (const QString &tag : config.tags()) {
            writer.writeEmptyElement(QStringLiteral("tag"));
            writer.writeAttribute(QStringLiteral("value"), tag);
        }
        writeTransferFunction(writer, config.currentTransferFunction());
        writer.writeStartElement(QStringLiteral("default"));
        writeTransferFunction(writer, config.defaultTransferFunction());
        writer.writeEndElement();
        writer.writeEndElement();
    }

    for (const RenderConfigGroup &group : m_groups) {
        if (group.origin() != RenderConfig::BuiltInOrigin)
            group.write(writer);
    }

    writer.writeEndElement();
    writer.writeEndDocument();
    // The last buffered write fails only when flushed: commit() would rename
    // the short file into place all the same. Uncommitted, it is dropped.
    if (writer.hasError() || !file.flush() || file.error() != QFileDevice::NoError || !file.commit()) {
        Logger::error() << "Can't save dicom render settings to file: " << fileName << ": " << file.errorString();
        return false;
    }
    return true;
}
