#pragma once

#include <QVector>

// The order in which a loader visits the images of a series: the image on
// show first, then its neighbours on both sides, nearest first (the next one
// before the previous one at each distance).
QVector<int> outwardOrder(int count, int focus);

// How many of the leading items, with the given decoded sizes, fit in
// `available` bytes together. The first always counts: it is on show and
// would be decoded for painting anyway.
int itemsWithinBudget(const QVector<qint64> &bytesInOrder, qint64 available);
