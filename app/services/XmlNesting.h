#pragma once

#include <QString>
#include <QtGlobal>

class QIODevice;

// Qt's DOM parser recurses once per element level and overflows the stack on
// a few tens of thousands of nested elements, which a hostile file of a few
// hundred kilobytes holds; and Qt's readers check each attribute of an
// element against all its others, so one element with a few hundred thousand
// attributes keeps them busy for minutes. Every XML reader of outside files
// measures the file with this pass before any Qt reader sees it.
namespace XmlNesting {

// Deeper than any file the application writes or reads by design.
constexpr int MaxDepth = 256;
// Attributes of one element, given in its tag or as defaults of the document
// type; the files read here carry a handful.
constexpr int MaxAttributes = 256;
// The characters the entity references of a document expand to, all told:
// this many times the characters of the file, and never less than
// MinExpansion. Qt's readers bound what one entity expands to, not how often
// it is used, so a 400 KB file of one long entity used a hundred thousand
// times asks them for gigabytes.
constexpr int ExpansionPerCharacter = 16;
constexpr qint64 MinExpansion = 1 << 20;

// Entity and attribute list declarations of the document type, together:
// Qt's DOM parser takes time by the square of the entities declared, its
// streaming reader by the square of the element names given attribute lists
// (25 000 of either take half a minute). The files read here declare none.
constexpr int MaxDeclarations = 1024;

// Files are measured whole in memory, decoded: one of a gigabyte once
// aborted the pre-check, as no QString holds its text. The files read here
// hold a few megabytes.
constexpr qint64 MaxFileSize = qint64(256) << 20;

enum class Excess { None, Depth, Attributes, Expansion, Declarations, Size };

// Excess::Depth when an element lies more than maxDepth levels deep,
// Excess::Attributes when an element may carry more than maxAttributes
// attributes, Excess::Expansion when the entity references of the document
// expand to more text than the bound above, Excess::Declarations when the
// document type declares more than MaxDeclarations entities and attribute
// lists, Excess::Size for a file larger than MaxFileSize, which is not
// read; *line and *column then give where (left as they are for the size).
// All are measured from the markup in one pass, in time linear in the file
// whatever it holds, never by a Qt reader: the elements and attributes of
// start tags, of the texts of the entities used (as deep as they lie where
// used) and the defaults of the document type's attribute list
// declarations. Malformed XML is left to the parser that follows to report.
// The device is read from its start and left at its start.
Excess measure(QIODevice *device, qint64 *line = nullptr, qint64 *column = nullptr, int maxDepth = MaxDepth,
               int maxAttributes = MaxAttributes, int maxDeclarations = MaxDeclarations);

// Every bound of measure() but the depth, for a reader that streams the file
// and measures its depth as it goes.
Excess measureAttributes(QIODevice *device, qint64 *line = nullptr, qint64 *column = nullptr,
                         int maxAttributes = MaxAttributes);

// What a refusal says: "elements nested too deeply", "too many attributes
// on one element", "entity references expand to too much text", "too
// many declarations in the document type" or "file too large".
QString describe(Excess excess);

} // namespace XmlNesting
