#include "RenderDeviceList.h"

#include <Halvex.h>

namespace {

// The library truncates a long text without its terminator: the last byte
// of the buffer is never handed out, so it always ends the text.
QString readText(int (*read)(int, char *, int), int device)
{
    char buffer[1024] = {};
    read(device, buffer, 1023);
    return QString::fromUtf8(buffer);
}

} // namespace

RenderDeviceList::~RenderDeviceList() = default;

int RenderDeviceList::count() const
{
    return hxGetDeviceCount();
}

int RenderDeviceList::type(int device) const
{
    return hxGetDeviceType(device);
}

QString RenderDeviceList::name(int device) const
{
    return readText(hxGetDeviceName, device);
}

QString RenderDeviceList::id(int device) const
{
    return readText(hxGetDeviceId, device);
}

double RenderDeviceList::performance(int device) const
{
    return hxGetDevicePerformance(device);
}

quint64 RenderDeviceList::memory(int device) const
{
    return hxGetDeviceMemoryBytes(device);
}
