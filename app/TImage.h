#pragma once
// The picture area: shows one picture, stretched to the area when Stretch
// is on, and loads picture files by their extension.

#include <QImage>
#include <QString>
#include <QWidget>

struct JpegDecodeResult;

class TImage : public QWidget {
    Q_OBJECT
public:
    explicit TImage(QWidget *parent = nullptr);

    bool Stretch = false;

    const QImage &Picture() const { return m_picture; }
    // An empty (null) image makes the area blank.
    void SetPicture(const QImage &picture);

    // Loads a picture file, the decoder chosen by the extension (".jpg",
    // ".jpeg": JPEG). Returns false, keeping the picture shown before, when
    // the file can't be opened or its data does not start as a picture of
    // that kind. An empty file gives an empty picture. A picture that fails
    // part-way shows what decoded and reports "JPEG-Fehler #<code>" once,
    // after the running handler (the load itself returns true); one that
    // the decoder's limits refuse blanks the area and is reported the same
    // way, with its size and the limit. A picture cut at the decoder's scan
    // limit or work budget shows as far as it was read, with no report.
    bool LoadFromFile(const QString &fileName);

    // Shows JPEG data; the same rules as LoadFromFile().
    bool LoadJpeg(const QByteArray &data);

    // Shows a picture decoded already (JudgeAndDecode(), DecodeJpegImage()); the
    // same rules as LoadFromFile().
    bool ShowDecoded(const JpegDecodeResult &decoded);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QImage m_picture;
};
