#pragma once

#include <QStringList>
#include <QWidgetAction>

// The "Encoding:" choice of the tag editor's tool bar.
class EncodingSelectPanel : public QWidgetAction
{
    Q_OBJECT

public:
    explicit EncodingSelectPanel(QObject *parent);
    ~EncodingSelectPanel() override;

    QString currentEncoding() const { return m_encodings.value(m_currentIndex); }
    // Moves the choice without telling the form.
    void setCurrentEncoding(const QString &name);
    QStringList encodings() const { return m_encodings; }

signals:
    void currentIndexChangedByForm(int index);
    void currentIndexChangedByThis(int index);

public slots:
    void updateCurrentIndex(int index);

protected:
    QWidget *createWidget(QWidget *parent) override;

private:
    QStringList m_encodings;
    int m_currentIndex = 0;
};
