/*
 * Chooses the device that volumes are rendered on and keeps the settings of each device. Settings
 * are filed under the device's escaped id, not its index, so they still apply when the list
 * changes its order. currentDevice() takes the stored choice if that device is present and
 * enabled, and otherwise scores the enabled ones. Nothing is cached here: each call reads the
 * settings and the device list anew.
 */
#include "RenderDeviceManager.h"

#include "RenderDeviceList.h"
#include "SettingsStore.h"

#include <Halvex.h>

#include <QThreadPool>
#include <QVariant>

#include <atomic>
#include <cmath>

namespace {

const char *const RenderDeviceKey = "Volume/Render_device";
const char *const DeviceListGroup = "Volume/Render_device_list";
// Indexed by the attribute number in settingKey(), so the order must follow the attributes from
// Enabled to DynamicFps.
const char *const AttributeNames[] = {"enabled", "static_fps", "dynamic_fps"};

std::atomic<const RenderDeviceList *> s_list{nullptr};

// Falls back to the library's own list, made on first use, while no other has been set.
const RenderDeviceList &devices()
{
    static const RenderDeviceList library;
    const RenderDeviceList *list = s_list.load();
    return list ? *list : library;
}

float staticFpsDefault(int device)
{
    return devices().type(device) == HXDeviceCPU ? 1.0f : 3.0f;
}

} // namespace

void RenderDeviceManager::setDeviceList(const RenderDeviceList *list)
{
    // Only the pointer is kept, so the list must outlive its use here. Null brings the library's
    // list back.
    s_list.store(list);
}

QString RenderDeviceManager::escapedDeviceId(const QString &id)
{
    QString result;
    result.reserve(id.size());
    for (const QChar c : id) {
        // A slash in the id would add a level to the settings key: "GPU/0" becomes "GPU%2f0".
        if (c == QLatin1Char('/'))
            result += QLatin1String("%2f");
        else if (c == QLatin1Char('\\'))
            result += QLatin1String("%5c");
        else if (c.unicode() == 0)
            result += QLatin1String("%00");
        else
            result += c;
    }
    return result;
}

QString RenderDeviceManager::deviceId(int device)
{
    if (device < 0 || device >= devices().count())
        return QString();
    return escapedDeviceId(devices().id(device));
}

QString RenderDeviceManager::settingKey(int device, int attribute)
{
    if (attribute < Enabled || attribute > DynamicFps)
        return QString();
    const QString id = deviceId(device);
    if (id.isEmpty())
        return QString();
    // All three parts go into one arg() call. Chained calls would take the "%2" of an escaped
    // "%2f" in the id for a place marker.
    return QStringLiteral("%1/%2/%3")
        .arg(QLatin1String(DeviceListGroup), id, QLatin1String(AttributeNames[attribute]));
}

int RenderDeviceManager::configuredDevice()
{
    const QString stored = SettingsStore::instance()->value(QLatin1String(RenderDeviceKey)).toString();
    if (stored.isEmpty())
        return -1;
    const int count = devices().count();
    for (int i = 0; i < count; ++i) {
        // Both sides are in escaped form. If two devices share an id, the lower index wins.
        if (deviceId(i) == stored)
            return i;
    }
    return -1;
}

int RenderDeviceManager::chooseAutoRenderDevice()
{
    const RenderDeviceList &list = devices();
    // Device 0 is the answer when no enabled device scores above zero. The comparison is strict,
    // so a tie keeps the lower index.
    int best = 0;
    double bestScore = 0.0;
    const int count = list.count();
    for (int i = 0; i < count; ++i) {
        if (!isDeviceEnabled(i))
            continue;
        double score = list.performance(i);
        // The CPU's figure is scaled by the number of threads: 1.5 on 16 threads scores 24 and
        // loses to a device with 30.
        if (list.type(i) == HXDeviceCPU)
            score *= QThreadPool::globalInstance()->maxThreadCount();
        if (score > bestScore) {
            best = i;
            bestScore = score;
        }
    }
    return best;
}

int RenderDeviceManager::currentDevice()
{
    const int configured = configuredDevice();
    if (configured < 0 || !isDeviceEnabled(configured))
        return chooseAutoRenderDevice();
    return configured;
}

bool RenderDeviceManager::isDeviceEnabled(int device)
{
    const QString key = settingKey(device, Enabled);
    // A device without an id, or an index outside the list, has no key and counts as disabled.
    if (key.isEmpty())
        return false;
    const QVariant value = SettingsStore::instance()->value(key);
    // A device never configured is enabled.
    if (!value.isValid())
        return true;
    bool ok = false;
    const int number = value.toInt(&ok);
    if (ok)
        return number != 0;
    // Edited by hand: "true" and "false" as Qt reads a boolean, so that only
    // a value that says so disables the device.
    return value.toBool();
}

float RenderDeviceManager::rate(int device, int attribute, float fallback)
{
    const QString key = settingKey(device, attribute);
    if (key.isEmpty())
        return fallback;
    bool ok = false;
    const float value = SettingsStore::instance()->value(key).toFloat(&ok);
    // The views divide by the rate and take its square root.
    return ok && std::isfinite(value) && value > 0.0f ? value : fallback;
}

float RenderDeviceManager::staticFps(int device)
{
    return rate(device, StaticFps, staticFpsDefault(device));
}

float RenderDeviceManager::dynamicFps(int device)
{
    return rate(device, DynamicFps, 20.0f);
}

void RenderDeviceManager::setConfiguredDevice(int device)
{
    // An empty text means automatic choice, as configuredDevice() then returns -1. An index
    // outside the list stores the same.
    SettingsStore::instance()->setValue(QLatin1String(RenderDeviceKey), device < 0 ? QString() : deviceId(device));
}

void RenderDeviceManager::setDeviceEnabled(int device, bool enabled)
{
    // Device 0 cannot be disabled here, as it is what the automatic choice falls back to.
    if (!enabled && device == 0)
        return;
    const QString key = settingKey(device, Enabled);
    if (!key.isEmpty())
        SettingsStore::instance()->setValue(key, enabled ? 1 : 0);
}

void RenderDeviceManager::setRate(int device, int attribute, float fps)
{
    const QString key = settingKey(device, attribute);
    // Stored unchecked; rate() filters unusable values when it reads them.
    if (!key.isEmpty())
        SettingsStore::instance()->setValue(key, fps);
}

void RenderDeviceManager::setStaticFps(int device, float fps)
{
    setRate(device, StaticFps, fps);
}

void RenderDeviceManager::setDynamicFps(int device, float fps)
{
    setRate(device, DynamicFps, fps);
}

QString RenderDeviceManager::deviceKindName(int device)
{
    switch (devices().type(device)) {
    case HXDeviceCPU:
        return tr("software");
    case HXDeviceCUDA:
        return tr("CUDA");
    case HXDeviceOpenCL:
        return tr("OpenCL");
    default:
        return tr("unknown");
    }
}

QString RenderDeviceManager::deviceName(int device, bool withKind)
{
    const QString name = devices().name(device);
    if (!withKind)
        return name;
    return name + QLatin1Char('(') + deviceKindName(device) + QLatin1Char(')');
}

quint64 RenderDeviceManager::deviceMemory(int device)
{
    return devices().memory(device);
}

QStringList RenderDeviceManager::deviceNames()
{
    QStringList names;
    const int count = devices().count();
    // Appended in index order, so a position in the result is also the device index.
    for (int i = 0; i < count; ++i)
        names.append(deviceName(i, true));
    return names;
}
