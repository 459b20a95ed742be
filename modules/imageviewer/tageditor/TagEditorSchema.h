#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

// The W3C schema a tag editor document must satisfy before it is saved.
// The only user of Qt's schema classes, so that a replacement touches one
// place.
class TagEditorSchema
{
public:
    enum class Result { Valid, SchemaUnreadable, SchemaInvalid, DocumentInvalid, Stopped };

    // Checks `document` against the schema file at `schemaPath`.
    static Result check(const QString &schemaPath, const QByteArray &document);
    // The same, stopped when `stopped` says so. Qt's validator cannot be
    // interrupted once it holds the document, so the check runs on a thread
    // of its own and a stop returns at once (Stopped); the check left
    // behind stops reading its text and its result is thrown away.
    static Result check(const QString &schemaPath, const QByteArray &document, const std::function<bool()> &stopped);

    // Waits until every check a stop left behind has ended.
    static void waitForAbandonedChecks();

    // Runs on the check's thread before it validates: tests hold the check
    // there. Set while no check runs.
    static void setHold(std::function<void()> hold);
};
