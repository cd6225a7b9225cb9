#pragma once
// The received-data area: a text control whose text is bytes. The byte
// string is the truth; the control shows it one character per byte
// (Latin-1). Received chunks are appended to the display, never by
// resetting the whole text, and only while the control is visible (a
// hidden control catches up when it is shown).
//
// What the user types or pastes becomes part of the bytes: the control
// takes no edit of its own (it is read-only to Qt); key presses, pastes
// and cuts are turned into byte edits at the cursor, Latin-1 encoded
// (characters outside Latin-1 become "?"), Enter inserts CR LF, and the
// display is changed by the same edit. The display folds CR LF into one
// line break, so positions in the display are mapped to byte offsets by
// walking the bytes.
//
// The text can grow without bound while no picture empties it; the
// display shows only its newest part, so that its memory and the cost of
// each append stay bounded: at most ShownLimit bytes, and of the last line
// (a device that sends no line breaks) at most LineLimit. When a limit is
// passed, the display starts anew with the newest half of it, from a line
// start where there is one. The text itself always stays whole.

#include "platform/TMemo.h"

#include <QByteArray>

class TReceivedMemo : public platform::TMemo {
    Q_OBJECT
public:
    explicit TReceivedMemo(QWidget *parent = nullptr);

    static constexpr qsizetype ShownLimit = 64 * 1024;
    static constexpr qsizetype LineLimit = 2 * 1024;

    // The offset of the first byte the display shows; positions in the
    // display count from there.
    qsizetype ShownFrom() const;

    // Appends bytes at the end; costs the bytes, not the whole text.
    void Append(const QByteArray &bytes);
    // The same in two steps, for bytes that come piece by piece: the
    // pieces go into the text as they come, and the display is changed
    // once, for all the bytes from `from` (the text's size before the
    // first piece) on, as one Append() of them would change it.
    void AppendUnshown(QByteArrayView bytes) { AppendBytes(bytes); }
    void ShowAppended(qsizetype from);

    // The byte offset of a display position, and back.
    qsizetype ByteOffset(int position) const;
    int DisplayPosition(qsizetype offset) const;

    // Replaces the bytes from..to (offsets) by the given ones, as a user
    // edit does, and leaves the cursor behind them.
    void ReplaceBytes(qsizetype from, qsizetype to, const QByteArray &bytes);

protected:
    // Chooses where the display starts when it is shown anew: where it
    // started before, unless the bytes from there pass a limit.
    QByteArrayView ChooseShown() override;
    // A new text is shown from its start (within the limits), not from
    // where the old one was.
    void TextReplaced() override { m_shownFrom = 0; }
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;

private:
    // Where the last line of the bytes from `from` on starts.
    qsizetype lastLineStart(qsizetype from) const;
    // Whether the bytes from `from` on keep to the limits.
    bool fits(qsizetype from) const;
    void insertAtCursor(const QByteArray &bytes);
    void removeAroundCursor(bool before);

    qsizetype m_shownFrom = 0;
};
