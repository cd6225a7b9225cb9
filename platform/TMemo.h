#pragma once
// A multi-line text control whose text is bytes: every byte is one
// character (shown as Latin-1), nothing is decoded as UTF-8 and every
// value, CR and LF included, comes back as it went in. The control's
// display is refreshed only while it is visible.
//
// The text keeps an edit count that every change except an append at the
// end raises, so that whoever read the text before can tell whether it has
// only grown since.
//
// A control can follow another one's text (Follow): it then holds no copy
// but reads the other's bytes, as far as they reached at the last Follow(),
// so that a long received text is held once. When the other's text is
// changed otherwise than by an append, the follower keeps what it saw
// (taking over the old storage where the other replaces its text as a
// whole).

#include <QByteArray>
#include <QByteArrayView>
#include <QPlainTextEdit>

#include <string_view>

namespace platform {

class TMemo : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TMemo(QWidget *parent = nullptr);
    ~TMemo() override;

    // The text. A follower gives its own copy when the followed text has
    // grown since the last Follow() (and follows anew from there on).
    const QByteArray &Text() const;
    // The same bytes, for the scans; no copy.
    std::string_view View() const;
    void SetText(const QByteArray &bytes);
    void Clear() { SetText(QByteArray()); }

    // Raised by every change that is not an append at the end.
    quint64 Edits() const { return m_edits; }

    // Takes the source's text, without copying it: this text is the
    // source's bytes up to their present end. While the source has only
    // grown since the last call, and this text was not changed otherwise
    // meanwhile, the edit count stays; otherwise it is raised.
    void Follow(const TMemo &source);

    // Removes the bytes from..to (offsets) in place and gives the memory
    // back; a follower's text loses the same bytes.
    void RemoveBytes(qsizetype from, qsizetype to);

protected:
    void showEvent(QShowEvent *event) override;

    // For controls that change the bytes piecewise and keep the display
    // in step themselves (a follower's text keeps what it held).
    QByteArray &Bytes();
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
    virtual QByteArrayView ChooseShown() { return QByteArrayView(View().data(), qsizetype(View().size())); }
    // Called when the text is replaced as a whole (SetText, Clear), before
    // the display is refreshed, also while the control is hidden.
    virtual void TextReplaced() {}
    // Called by every change that is not an append at the end.
    void NoteEdit() { ++m_edits; }

private:
    // Ends following: with `bytes` as this text's own.
    void ownText(QByteArray bytes);
    // The follower keeps what it saw (the old storage, or a copy of it).
    void releaseFollower(bool giveStorage);

    QByteArray m_bytes;
    // Following: the source whose bytes up to m_viewSize are this text.
    const TMemo *m_view = nullptr;
    qsizetype m_viewSize = 0;
    // The control that follows this one, if any.
    TMemo *m_follower = nullptr;
    bool m_stale = true;
    quint64 m_edits = 0;
    // What Follow() saw last: the source, its edit count, and our own.
    const TMemo *m_followed = nullptr;
    quint64 m_followedEdits = 0;
    quint64 m_editsAfterFollow = 0;
};

} // namespace platform
