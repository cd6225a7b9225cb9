#pragma once
// What the benchmarks of the windows share beside bench/Support.h (which
// stays free of Qt): the moments a widget is painted.

#include "bench/Support.h"

#include <QEvent>
#include <QObject>
#include <QWidget>

#include <functional>
#include <utility>
#include <vector>

namespace bench {

// Notes the moments `widget` is painted while this lives: every paint, or
// only those for which `counts` says yes; `onPainted` (when set) is told
// of each one noted.
class PaintWatch : public QObject {
public:
    explicit PaintWatch(QWidget *widget, std::function<bool()> counts = {})
        : m_widget(widget), m_counts(std::move(counts))
    {
        widget->installEventFilter(this);
    }
    ~PaintWatch() override { m_widget->removeEventFilter(this); }

    std::vector<Clock::time_point> paints;
    std::function<void()> onPainted;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_widget && event->type() == QEvent::Paint && (!m_counts || m_counts())) {
            paints.push_back(Clock::now());
            if (onPainted)
                onPainted();
        }
        return false;
    }

private:
    QWidget *m_widget;
    std::function<bool()> m_counts;
};

} // namespace bench
