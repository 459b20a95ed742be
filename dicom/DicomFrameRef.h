#pragma once

#include <QMetaType>
#include <QString>

class DicomObject;

// One frame of one object, copied by value everywhere. Frame -1 stands for
// the whole object (a single-frame object, or all frames of it).
class DicomFrameRef
{
public:
    DicomFrameRef() = default;
    DicomFrameRef(const QString &objectUid, int frame) : m_objectUid(objectUid), m_frame(frame) {}

    bool isValid() const { return !m_objectUid.isEmpty(); }
    QString objectUid() const { return m_objectUid; }
    int frame() const { return m_frame; }
    // "frame=<frame>;objectUID=<uid>", embedded in the debug texts of forms.
    QString toString() const;

    bool operator==(const DicomFrameRef &other) const
    {
        return m_frame == other.m_frame && m_objectUid == other.m_objectUid;
    }
    bool operator!=(const DicomFrameRef &other) const { return !(*this == other); }
    // By object UID in string order, then by frame.
    bool operator<(const DicomFrameRef &other) const
    {
        const int byUid = m_objectUid.compare(other.m_objectUid);
        return byUid != 0 ? byUid < 0 : m_frame < other.m_frame;
    }

private:
    QString m_objectUid;
    int m_frame = 0;
};

// One entry of a frame sequence. The object is owned by the series; an entry
// that a look-up cannot find has an empty UID, frame 0 and no object.
struct DicomFrameEntry
{
    QString objectUid;
    int frame = 0;
    DicomObject *object = nullptr;

    DicomFrameEntry() = default;
    DicomFrameEntry(const QString &uid, int frameNumber, DicomObject *dicomObject)
        : objectUid(uid), frame(frameNumber), object(dicomObject)
    {
    }
};

Q_DECLARE_METATYPE(DicomFrameRef)
