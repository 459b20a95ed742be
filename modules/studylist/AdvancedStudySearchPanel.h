#pragma once

#include "StudySearchCriteria.h"

#include <QStringList>
#include <QWidget>

class DateSearchWidget;
class MaskedDateEdit;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

// The search panel above the study table: a patient part and a study part,
// read into a study search when the user presses Search.
class AdvancedStudySearchPanel : public QWidget
{
    Q_OBJECT

public:
    // Layout mode 0 is the narrow arrangement, 1 to 3 the wide ones; any
    // other mode makes the widgets without laying them out.
    AdvancedStudySearchPanel(QWidget *parent, int layoutMode);
    ~AdvancedStudySearchPanel() override;

    int layoutMode() const { return m_layoutMode; }
    StudySearchCriteria criteria() const;
    void clearFields();
    void setSearchEnabled(bool enabled);
    bool isSearchEnabled() const;
    void setStudyDatePeriod(int key);

    // The choices of the two lists; the first, empty entry stands for any value.
    static const QStringList &bodyParts();
    static const QStringList &modalities();

    QLineEdit *nameEdit() const { return m_nameEdit; }
    QLineEdit *patientIdEdit() const { return m_patientIdEdit; }
    QComboBox *sexBox() const { return m_sexBox; }
    QListWidget *bodyPartList() const { return m_bodyPartList; }
    QListWidget *modalityList() const { return m_modalityList; }
    MaskedDateEdit *birthDateEdit() const { return m_birthDateEdit; }
    DateSearchWidget *studyDateWidget() const { return m_studyDateWidget; }
    QPushButton *searchButton() const { return m_searchButton; }
    QPushButton *clearButton() const { return m_clearButton; }

signals:
    void searchStarted();

public slots:
    void onSearchButtonPress();
    void onClearButtonPress();

private:
    void layOut();

    int m_layoutMode = 1;
    QPushButton *m_searchButton = nullptr;
    QPushButton *m_clearButton = nullptr;
    QLineEdit *m_nameEdit = nullptr;
    QLineEdit *m_patientIdEdit = nullptr;
    QComboBox *m_sexBox = nullptr;
    QListWidget *m_bodyPartList = nullptr;
    QListWidget *m_modalityList = nullptr;
    MaskedDateEdit *m_birthDateEdit = nullptr;
    DateSearchWidget *m_studyDateWidget = nullptr;
    QLabel *m_modalityLabel = nullptr;
    QLabel *m_bodyPartLabel = nullptr;
    QLabel *m_studyDateLabel = nullptr;
};
