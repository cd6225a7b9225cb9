#pragma once
// The window a picture of the overview opens in: the picture at 100 %
// (decoded whole by the program's one decoder), zoomed with the mouse
// wheel, + and −, back to 1:1 with "1" or Ctrl+0, fitted into the window
// with "F"; F11 shows it on the full screen, the arrow keys ask for the
// picture before or after it, Escape closes the window.

#include <QImage>
#include <QLabel>
#include <QScrollArea>
#include <QWidget>

// The picture drawn at the zoom, the size of the picture at that zoom.
class TPictureCanvas : public QWidget {
public:
    using QWidget::QWidget;
    void SetImage(const QImage &image);
    void SetZoom(double zoom);
    const QImage &Image() const { return m_image; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void sized();

    QImage m_image;
    double m_zoom = 1.0;
};

class TPictureView : public QWidget {
    Q_OBJECT
public:
    explicit TPictureView(QWidget *parent = nullptr);

    // Shows a picture at 100 % (or fitted, when the picture before was);
    // `place` says where it stands among the overview's ("3 von 12").
    void ShowPicture(const QString &path, const QString &place);

    QScrollArea *Area = nullptr;
    TPictureCanvas *Canvas = nullptr;
    QLabel *Info = nullptr; // file, size, zoom, place; what went wrong
    QString Path() const { return m_path; }

    double Zoom() const { return m_zoom; }
    bool Fitted() const { return m_fitted; }
    // Zoom by steps of 1.25 (negative: smaller), the point `at` of the
    // viewport kept in place.
    void ZoomBy(double steps, const QPoint &at);
    void SetZoom(double zoom);
    void Fit();
    void ToggleFullScreen();

    static constexpr double MinZoom = 1.0 / 32;
    static constexpr double MaxZoom = 32;

signals:
    // The picture `delta` places further (1: the next, -1: the one before).
    void Step(int delta);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void zoomTo(double zoom, QPointF at);
    void told();
    void centre();

    QString m_path;
    QString m_place;
    QString m_error;
    double m_zoom = 1.0;
    bool m_fitted = false;
    bool m_centred = false; // kept in the middle, not moved since shown
};
