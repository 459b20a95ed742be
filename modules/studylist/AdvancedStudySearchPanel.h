#pragma once

#include "StudySearchCriteria.h"

#include <QWidget>

// The search panel above the study table. For now it offers no fields and
// answers the default criteria, which list every study.
class AdvancedStudySearchPanel : public QWidget
{
    Q_OBJECT

public:
    // Layout mode 0 is the narrow arrangement, 1 to 3 the wide ones.
    AdvancedStudySearchPanel(QWidget *parent, int layoutMode);
    ~AdvancedStudySearchPanel() override;

    int layoutMode() const { return m_layoutMode; }
    StudySearchCriteria criteria() const;
    void setSearchEnabled(bool enabled) { m_searchEnabled = enabled; }
    bool isSearchEnabled() const { return m_searchEnabled; }

signals:
    void searchStarted();

private:
    int m_layoutMode = 1;
    bool m_searchEnabled = true;
};
