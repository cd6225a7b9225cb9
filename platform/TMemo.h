#pragma once
// A multi-line text control whose text is bytes: every byte is one
// character (shown as Latin-1), nothing is decoded as UTF-8 and every
// value, CR and LF included, comes back as it went in. The control's
// display is refreshed only while it is visible.
//
// The text keeps an edit count that every change except an append at the
// end raises, so that whoever read the text before can tell whether it has
// only grown since.

#include <QByteArray>
#include <QByteArrayView>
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

    // Raised by every change that is not an append at the end.
    quint64 Edits() const { return m_edits; }

    // Takes the source's text. While the source has only grown since the
    // last call, and this text was not changed otherwise meanwhile, only
    // the new bytes are copied; either way the two texts share no storage,
    // so appending to the source never copies the whole text.
    void Follow(const TMemo &source);

protected:
    void showEvent(QShowEvent *event) override;

    // For controls that change the bytes piecewise and keep the display
    // in step themselves.
    QByteArray &Bytes() { return m_bytes; }
    // Appends at the end, growing the storage in place where it can: an
    // append that outgrows the storage costs the new bytes, not a copy of
    // the whole text (QByteArray::append would copy it into a new block).
    void AppendBytes(QByteArrayView bytes);
    bool Stale() const { return m_stale; }
    void MarkStale() { m_stale = true; }
    // Shows the bytes anew, as a whole (those that ChooseShown() gives).
    void Refresh();
    // Chooses what a refresh shows of the bytes and gives it: all of them
    // here.
    virtual QByteArrayView ChooseShown() { return m_bytes; }
    // Called when the text is replaced as a whole (SetText, Clear), before
    // the display is refreshed, also while the control is hidden.
    virtual void TextReplaced() {}
    // Called by every change that is not an append at the end.
    void NoteEdit() { ++m_edits; }

private:
    QByteArray m_bytes;
    bool m_stale = true;
    quint64 m_edits = 0;
    // What Follow() saw last: the source, its edit count, and our own.
    const TMemo *m_followed = nullptr;
    quint64 m_followedEdits = 0;
    quint64 m_editsAfterFollow = 0;
};

} // namespace platform
