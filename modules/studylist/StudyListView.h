#pragma once

#include <QTreeView>

class Form;

// The table of studies of a study list form, on the frame of its index.
// Form objects dropped on it open a viewer on that frame.
class StudyListView : public QTreeView
{
    Q_OBJECT

public:
    StudyListView(int frameIndex, QWidget *parent = nullptr);
    ~StudyListView() override;

    void setForm(Form *form) { m_form = form; }
    Form *form() const { return m_form; }
    void setFrameIndex(int index) { m_frameIndex = index; }
    int frameIndex() const { return m_frameIndex; }

    // Column widths from the model's header size hints.
    void applyColumnWidths();

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    int m_frameIndex = 0;
    Form *m_form = nullptr;
};
