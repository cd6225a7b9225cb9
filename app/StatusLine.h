#pragma once
// The status line below the main window's client area, in two lines: what
// the program is doing (the step of a running sequence, the picture awaited
// or missed, the next scheduled capture), the state of the link and its
// capture file, and at the right the picture folder; then what the last
// picture or conversion gave and the bytes since the last picture. It only
// reads and words what it is told: whether a picture is missed, how long a
// wait has left and when the next capture is due are the acquisition's
// answers (AcquisitionState.h); it changes nothing. It is refreshed twice a
// second, and at once when a handler notes a step, from state the handlers
// keep anyway: the live tick does no work for it.

#include <QLabel>
#include <QObject>
#include <QTimer>

#include <cstdint>

class TForm1;

class StatusLine : public QObject {
    Q_OBJECT
public:
    explicit StatusLine(TForm1 *form);

    static constexpr int RefreshMs = 500;

    // The text as it stands now, whole (the label shows as much of it as
    // fits, the most important first; also for tests). Its parts are
    // separated by " | ".
    QString Text() const { return m_text; }
    // The folder part at the right, whole.
    QString FolderText() const { return m_folderText; }
    void Refresh();

private:
    TForm1 *m_form;
    QLabel *m_label;  // first line: the work under way, the link
    QLabel *m_result; // second line: what came, the bytes since
    QLabel *m_folder; // beside the first: the picture folder
    QString m_text;
    QString m_folderText;
    QTimer m_timer;
    // For the rate: the byte count and tick of the last sample.
    quint64 m_sampleBytes = 0;
    std::uint32_t m_sampleTick = 0;
    double m_rate = 0;
};
