#include "TagEditorSchema.h"

#include <QAbstractMessageHandler>
#include <QFile>
#include <QXmlSchema>
#include <QXmlSchemaValidator>

namespace {

// The validator's own messages would go to the console; the caller reports
// the outcome itself.
class SilentHandler : public QAbstractMessageHandler
{
protected:
    void handleMessage(QtMsgType, const QString &, const QUrl &, const QSourceLocation &) override {}
};

} // namespace

TagEditorSchema::Result TagEditorSchema::check(const QString &schemaPath, const QByteArray &document)
{
    QFile file(schemaPath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return Result::SchemaUnreadable;
    const QByteArray schemaText = file.readAll();

    SilentHandler handler;
    QXmlSchema schema;
    schema.setMessageHandler(&handler);
    if (!schema.load(schemaText) || !schema.isValid())
        return Result::SchemaInvalid;
    QXmlSchemaValidator validator(schema);
    validator.setMessageHandler(&handler);
    return validator.validate(document) ? Result::Valid : Result::DocumentInvalid;
}
