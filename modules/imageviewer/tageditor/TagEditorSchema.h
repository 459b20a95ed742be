#pragma once

#include <QByteArray>
#include <QString>

// The W3C schema a tag editor document must satisfy before it is saved.
// The only user of Qt's schema classes, so that a replacement touches one
// place.
class TagEditorSchema
{
public:
    enum class Result { Valid, SchemaUnreadable, SchemaInvalid, DocumentInvalid };

    // Checks `document` against the schema file at `schemaPath`.
    static Result check(const QString &schemaPath, const QByteArray &document);
};
