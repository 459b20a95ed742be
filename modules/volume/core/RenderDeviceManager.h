#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class RenderDeviceList;

// Which render device the volume viewer uses, and per device whether it may
// be used and its target frame rates. Keeps no state: everything lives in the
// settings store, so a change is seen by the next call on any thread.
class RenderDeviceManager : public QObject
{
    Q_OBJECT

public:
    enum Attribute { Enabled = 0, StaticFps = 1, DynamicFps = 2 };

    // The chosen device when it is enabled, else the automatic choice.
    static int currentDevice();
    // The device named by "Volume/Render_device"; -1 when none is.
    static int configuredDevice();
    // The enabled device with the best score; the CPU when none scores.
    static int chooseAutoRenderDevice();

    static bool isDeviceEnabled(int device);
    static float staticFps(int device);
    static float dynamicFps(int device);

    // -1 stores the automatic choice.
    static void setConfiguredDevice(int device);
    // Disabling the CPU does nothing: it can always be used.
    static void setDeviceEnabled(int device, bool enabled);
    static void setStaticFps(int device, float fps);
    static void setDynamicFps(int device, float fps);

    // The library's identifier with "/", "\" and NUL escaped; empty for an
    // index that names no device.
    static QString deviceId(int device);
    // Empty for an invalid device or attribute.
    static QString settingKey(int device, int attribute);
    static QString deviceKindName(int device);
    // withKind appends "(<kind>)" with no space before it.
    static QString deviceName(int device, bool withKind);
    static QStringList deviceNames();
    // The device's memory in bytes; 0 for the CPU.
    static quint64 deviceMemory(int device);

    // The identifier made safe as one file-name and one settings-key
    // component; a text without "/", "\" or NUL is returned unchanged.
    static QString escapedDeviceId(const QString &id);

    // Not owned; null goes back to the library's list.
    static void setDeviceList(const RenderDeviceList *list);

private:
    static float rate(int device, int attribute, float fallback);
    static void setRate(int device, int attribute, float fps);
};
