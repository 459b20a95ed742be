#pragma once

#include <QByteArray>

// An XML file of `root` of about `size` bytes: 254 nested elements declaring
// 256 namespace prefixes each, then leaves of 256 attributes whose prefixes
// the outermost one declares. No element has more than 256 attributes or
// lies more than 256 levels deep, yet each prefixed name, looked up through
// every declaration in scope, costs 65 024 comparisons to a reader that
// processes namespaces.
inline QByteArray namespaceHeavyXml(const QByteArray &root, int size)
{
    constexpr int kLevels = 254;
    constexpr int kPrefixes = 256;
    QByteArray text = "<?xml version=\"1.0\"?>\n<" + root + ">";
    for (int level = 0; level < kLevels; ++level) {
        text += "<n";
        for (int i = 0; i < kPrefixes; ++i) {
            text += " xmlns:" + QByteArray(level == 0 ? "p" : "q") + QByteArray::number(i) + "=\"u"
                + QByteArray::number(i) + "\"";
        }
        text += ">\n";
    }
    QByteArray leaf = "<l";
    for (int i = 0; i < kPrefixes; ++i)
        leaf += " p" + QByteArray::number(i) + ":a=\"\"";
    leaf += "/>\n";
    while (text.size() < size)
        text += leaf;
    return text + QByteArray("</n>").repeated(kLevels) + "</" + root + ">\n";
}
