// Contour elements of an XML document: every "contour" element is read,
// written back and read again, and every "point" read as a mesh point.
#include "MeshContour.h"

#include <QByteArray>
#include <QDomDocument>
#include <QXmlStreamWriter>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QDomDocument document;
    if (!document.setContent(QByteArray(reinterpret_cast<const char *>(data), int(size))))
        return 0;
    const QDomNodeList contours = document.elementsByTagName(QStringLiteral("contour"));
    for (int i = 0; i < contours.size(); ++i) {
        const MeshContour contour = readContour(contours.at(i).toElement());
        QByteArray text;
        QXmlStreamWriter writer(&text);
        writeContour(contour, writer);
        QDomDocument again;
        if (!again.setContent(text))
            abort();
        const MeshContour back = readContour(again.documentElement());
        if (back.pointCount() != contour.pointCount() || back.isValid() != contour.isValid()
            || back.orientation() != contour.orientation())
            abort();
    }
    const QDomNodeList points = document.elementsByTagName(QStringLiteral("point"));
    for (int i = 0; i < points.size(); ++i)
        readMeshPoint(points.at(i).toElement());
    return 0;
}
