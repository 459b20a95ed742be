#include "AdvancedStudySearchPanel.h"

AdvancedStudySearchPanel::AdvancedStudySearchPanel(QWidget *parent, int layoutMode)
    : QWidget(parent), m_layoutMode(layoutMode)
{
}

AdvancedStudySearchPanel::~AdvancedStudySearchPanel() = default;

StudySearchCriteria AdvancedStudySearchPanel::criteria() const
{
    return StudySearchCriteria();
}
