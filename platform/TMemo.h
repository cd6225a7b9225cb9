#pragma once
// A multi-line text control whose text is bytes: every byte is one
// character (shown as Latin-1), nothing is decoded as UTF-8 and every
// value, CR and LF included, comes back as it went in. The control's
// display is refreshed only while it is visible.

#include <QByteArray>
#include <QPlainTextEdit>

#include <string_view>

namespace platform {

class TMemo : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TMemo(QWidget *parent = nullptr);

    const QByteArray &Text() const { return m_bytes; }
    // The same bytes, for the scans.
    std::string_view View() const { return {m_bytes.constData(), std::size_t(m_bytes.size())}; }
    void SetText(const QByteArray &bytes);
    void Clear() { SetText(QByteArray()); }

protected:
    void showEvent(QShowEvent *event) override;

    // For controls that change the bytes piecewise and keep the display
    // in step themselves.
    QByteArray &Bytes() { return m_bytes; }
    bool Stale() const { return m_stale; }
    void MarkStale() { m_stale = true; }
    // Shows the bytes anew, as a whole.
    void Refresh();

private:
    QByteArray m_bytes;
    bool m_stale = true;
};

} // namespace platform
