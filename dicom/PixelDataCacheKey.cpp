#include "PixelDataCacheKey.h"

#include <QHash>
#include <QStringView>
#include <QVarLengthArray>

PixelDataCacheKey::PixelDataCacheKey(const QString &id, int type, int pool)
    : m_pool(pool), m_type(type), m_id(id)
{
    if (id.isNull())
        return;
    // The hash is that of the text id + "#" + type byte + "#" + pool byte. It is
    // built on the stack: keys are made on every frame lookup.
    QVarLengthArray<QChar, 128> text;
    text.append(id.constData(), id.size());
    text.append(QLatin1Char('#'));
    text.append(QLatin1Char(char(type & 0xFF)));
    text.append(QLatin1Char('#'));
    text.append(QLatin1Char(char(pool & 0xFF)));
    m_hash = qHash(QStringView(text.constData(), text.size()), 0);
}
