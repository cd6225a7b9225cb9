#pragma once
// A multi-line text control whose text is bytes: every byte is one
// character (shown as Latin-1), nothing is decoded as UTF-8 and every
// value, CR and LF included, comes back as it went in. The control's
// display is refreshed only while it is visible.

#include <QByteArray>
#include <QPlainTextEdit>

namespace platform {

class TMemo : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TMemo(QWidget *parent = nullptr);

    const QByteArray &Text() const { return m_bytes; }
    void SetText(const QByteArray &bytes);
    void Clear() { SetText(QByteArray()); }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void refresh();

    QByteArray m_bytes;
    bool m_stale = true;
};

} // namespace platform
