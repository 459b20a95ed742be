#pragma once

#include "BasePaintTool.h"
#include "OverlayLocation.h"

#include <QList>
#include <QPointF>
#include <QRect>

class Points2DModel;
class QPainter;
class ViewportInfo;

// One object of an overlay paint tool with the view location it was drawn on;
// the location never changes, also not when the object is moved.
struct OverlayObject
{
    OverlayLocation location;
    Points2DModel *object = nullptr;
};

// The drawing half of the measurement and annotation tools and the owner of
// their objects: a view shows only the objects of what it shows now. Objects
// are always deleted later, so a controller or dialog still holding one keeps
// a valid object until control returns to the event loop. Off-screen
// captures draw only paint tools of this kind.
class OverlayPaintTool : public BasePaintTool
{
    Q_OBJECT

public:
    explicit OverlayPaintTool(QObject *parent = nullptr);
    ~OverlayPaintTool() override;

    // Takes ownership and files the object under the view's current location.
    virtual void addObject(Points2DModel *object);
    // The oldest object of the current location within the pick radius of its
    // line or inside its label box; null when none.
    virtual Points2DModel *objectAt(const QPointF &position) const;
    // Called when an object is completed and when a drag or move ends.
    virtual void objectChanged(Points2DModel *object);
    // Where the footnote line meets the object, in widget pixels.
    virtual QPointF footnoteAnchor(const ViewportInfo &info, const Points2DModel *object,
                                   const QPointF &reference) const;
    // How the handle of one point looks under the given cursor.
    virtual void pointHandle(const Points2DModel *object, const QPointF &cursor, int index, int *size,
                             int *penWidth, bool *visible) const;
    virtual bool matchesLocation(const OverlayLocation &viewLocation,
                                 const OverlayLocation &objectLocation) const;

    int objectCount() const { return m_objects.size(); }
    const QList<OverlayObject> &objects() const { return m_objects; }
    // Wider while hovered or moved on the current tool.
    float lineWidth(const Points2DModel *object, const QPointF &cursor) const;
    // The caller sets the font and lays out the text where it stands without
    // the user's offset; this stores the label's geometry in the object.
    void drawLabel(const ViewportInfo &info, const QRect &textRect, const QString &text, QPainter *painter,
                   Points2DModel *object);
    // In widget pixels; empty while the object has no label.
    QRect labelBox(const Points2DModel *object) const;
    void removeObjectAt(const QPointF &position);
    // Deletes every object later, without a repaint.
    void removeAllObjects();
    bool isCurrent() const { return m_isCurrent; }
    void setCurrent(bool current) { m_isCurrent = current; }
    float pickRadius() const { return m_pickRadius; }

public slots:
    // Deletes every object later and repaints the view.
    virtual void erase();

protected:
    // The cursor in the view widget, invalid off-screen or without a widget.
    QPointF cursorPosition(const ViewportInfo &info) const;

    QList<OverlayObject> m_objects;
    float m_hoverWidthFactor = 1.5f;
    float m_handleSize = 4.0f;
    float m_handlePenWidth = 2.0f;
    float m_hotHandleSize = 5.0f;
    float m_hotHandlePenWidth = 3.0f;
    bool m_handlesVisible = true;
    bool m_isCurrent = false;
    float m_pickRadius = 6.0f;
};
