#pragma once

#include <QByteArray>
#include <QChar>
#include <QList>
#include <QRegularExpression>
#include <QStringList>
#include <QVector>

// Process-wide lists and texts shared by several classes. Order matters where
// a list fills a combo box or is searched in order.
namespace Constants {

const QStringList &bodyPartList();
const QStringList &modalityList();
const QStringList &nonImageModalities();
const QStringList &secondaryCaptureModalities();

const QList<int> &cineSpeedList();
const QVector<QChar> &settingsKeyEscapeCharacters();
const QRegularExpression &settingsXmlElementNamePattern();

QString hotkeyWarningTemplate();
QString hotkeyLinkTemplate();

const QByteArray &programDigestPrefix();
const QRegularExpression &dateFilterPattern();

} // namespace Constants
