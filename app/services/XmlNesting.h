#pragma once

#include <QtGlobal>

class QIODevice;

// Qt's DOM parser recurses once per element level and overflows the stack on
// a few tens of thousands of nested elements, which a hostile file of a few
// hundred kilobytes holds. Every XML reader of outside files checks the
// nesting with this streaming pass before it builds a DOM.
namespace XmlNesting {

// Deeper than any file the application writes or reads by design.
constexpr int MaxDepth = 256;

// False when an element lies more than maxDepth levels deep; *line and
// *column then give where. Where the streaming reader stops on an error, the
// rest is measured by its tags, since the DOM parser may well read on.
// Malformed XML is left to the parser that follows to report. The device is
// read from its start and left at its start.
bool isWithinDepth(QIODevice *device, int maxDepth = MaxDepth, qint64 *line = nullptr,
                   qint64 *column = nullptr);

} // namespace XmlNesting
