#pragma once

class Matrix4d;

// A view that shows an object with an orientation and optional labels, so
// that the orientation and scale painters can ask any view, 2-D or 3-D, how
// its object lies and whether labels are wanted.
class Base3DObjectView
{
public:
    Base3DObjectView();
    virtual ~Base3DObjectView();

    // The current orientation of the shown object; false when the view cannot tell.
    virtual bool modelMatrix(Matrix4d &matrix) const = 0;
    virtual bool isVolumeView() const;

    bool labelsVisible() const { return m_labelsVisible; }
    void setLabelsVisible(bool visible) { m_labelsVisible = visible; }

private:
    bool m_labelsVisible = true;
};
