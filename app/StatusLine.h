#pragma once
// The line below the main window's client area: the state of the link and
// of the picture under way. It only reads; it changes nothing.

#include <QLabel>
#include <QObject>
#include <QTimer>

#include <cstdint>

class TForm1;

class StatusLine : public QObject {
    Q_OBJECT
public:
    explicit StatusLine(TForm1 *form);

    // The text as it stands now (also for tests).
    QString Text() const { return m_label->text(); }
    void Refresh();

private:
    TForm1 *m_form;
    QLabel *m_label;
    QTimer m_timer;
    // For the rate: the byte count and tick of the last sample.
    quint64 m_sampleBytes = 0;
    std::uint32_t m_sampleTick = 0;
    double m_rate = 0;
};
