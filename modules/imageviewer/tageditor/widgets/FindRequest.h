#pragma once

#include <QMetaType>
#include <QString>

// What the find bar asks of the view.
struct FindRequest
{
    QString text;
    bool caseSensitive = false;
    bool highlightAll = true;
    bool next = false;
    bool previous = false;
};

// What the view found: the current hit counted from 1 (0 for none) and the
// number of hits.
struct FindReply
{
    int current = 0;
    int total = 0;
};

Q_DECLARE_METATYPE(FindRequest)
Q_DECLARE_METATYPE(FindReply)
