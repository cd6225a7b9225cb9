#include "ReceivedMemo.h"

#include <QApplication>
#include <QByteArrayView>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

#include <algorithm>

namespace {

// A CR directly followed by an LF at k - 1, k: the display shows the pair
// as one line break.
bool pairAt(const QByteArray &bytes, qsizetype k)
{
    return k > 0 && k < bytes.size() && bytes[k - 1] == '\r' && bytes[k] == '\n';
}

bool printable(const QString &text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    return true;
}

} // namespace

TReceivedMemo::TReceivedMemo(QWidget *parent) : platform::TMemo(parent)
{
    // Edits come only through this class, so bytes and display stay alike.
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setAttribute(Qt::WA_InputMethodEnabled, true);
    setUndoRedoEnabled(false);
}

qsizetype TReceivedMemo::lastLineStart(qsizetype from) const
{
    // Only the part from `from` on is searched: before it lies the text
    // that is not shown, which can be many megabytes of one line.
    const qsizetype lastBreak = QByteArrayView(Text()).sliced(from).lastIndexOf('\n');
    return lastBreak < 0 ? from : from + lastBreak + 1;
}

bool TReceivedMemo::fits(qsizetype from) const
{
    const qsizetype size = Text().size();
    return size - from <= ShownLimit && size - lastLineStart(from) <= LineLimit;
}

qsizetype TReceivedMemo::ShownFrom() const
{
    return std::min(m_shownFrom, Text().size());
}

QByteArrayView TReceivedMemo::ChooseShown()
{
    const QByteArray &bytes = Text();
    const qsizetype size = bytes.size();
    qsizetype from = std::min(m_shownFrom, size);
    if (!fits(from)) {
        // The newest half of the limit, from the first line start in it
        // (a text shorter than that starts with one).
        from = std::max<qsizetype>(0, size - ShownLimit / 2);
        const qsizetype lineStart = from > 0 ? bytes.indexOf('\n', from) : -1;
        if (lineStart >= 0 && lineStart + 1 < size)
            from = lineStart + 1;
        if (size - lastLineStart(from) > LineLimit)
            from = size - LineLimit / 2; // one endless line: its newest part
    }
    m_shownFrom = from;
    return QByteArrayView(bytes).sliced(from);
}

void TReceivedMemo::Append(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    const qsizetype old = Text().size();
    AppendBytes(bytes);
    ShowAppended(old);
}

void TReceivedMemo::ShowAppended(qsizetype from)
{
    if (from >= Text().size())
        return;
    if (Stale() || !isVisible()) {
        MarkStale();
        return;
    }
    if (!fits(std::min(m_shownFrom, from))) {
        Refresh(); // starts the display anew with the newest part
        moveCursor(QTextCursor::End);
        return;
    }
    // An LF that completes a CR already shown adds no line break.
    const QByteArrayView bytes = QByteArrayView(Text()).sliced(from);
    const QByteArrayView shown = pairAt(Text(), from) && from > m_shownFrom ? bytes.sliced(1) : bytes;
    if (shown.isEmpty())
        return;
    QTextCursor end(document());
    end.movePosition(QTextCursor::End);
    end.insertText(QString::fromLatin1(shown));
}

qsizetype TReceivedMemo::ByteOffset(int position) const
{
    const QByteArray &bytes = Text();
    qsizetype i = ShownFrom();
    const qsizetype n = bytes.size();
    for (int p = 0; p < position && i < n; ++p)
        i += (bytes[i] == '\r' && i + 1 < n && bytes[i + 1] == '\n') ? 2 : 1;
    return i;
}

int TReceivedMemo::DisplayPosition(qsizetype offset) const
{
    const QByteArray &bytes = Text();
    int p = 0;
    const qsizetype n = bytes.size();
    for (qsizetype i = ShownFrom(); i < offset && i < n; ++p)
        i += (bytes[i] == '\r' && i + 1 < n && bytes[i + 1] == '\n') ? 2 : 1;
    return p;
}

void TReceivedMemo::ReplaceBytes(qsizetype from, qsizetype to, const QByteArray &bytes)
{
    if (Stale())
        Refresh();
    const int displayFrom = DisplayPosition(from);
    const int displayTo = DisplayPosition(to);
    Bytes().replace(from, to - from, bytes);
    NoteEdit();
    const qsizetype end = from + bytes.size();
    if (pairAt(Text(), from) || pairAt(Text(), end)) {
        // A CR and an LF met at an edge of the edit and now make one line
        // break: the display is built anew.
        const int keep = verticalScrollBar()->value();
        Refresh();
        QTextCursor cursor(document());
        cursor.setPosition(DisplayPosition(end));
        setTextCursor(cursor);
        verticalScrollBar()->setValue(keep);
        return;
    }
    QTextCursor cursor(document());
    cursor.setPosition(displayFrom);
    cursor.setPosition(displayTo, QTextCursor::KeepAnchor);
    cursor.insertText(QString::fromLatin1(bytes));
    setTextCursor(cursor);
}

void TReceivedMemo::insertAtCursor(const QByteArray &bytes)
{
    const QTextCursor cursor = textCursor();
    ReplaceBytes(ByteOffset(cursor.selectionStart()), ByteOffset(cursor.selectionEnd()), bytes);
}

void TReceivedMemo::removeAroundCursor(bool before)
{
    const QTextCursor cursor = textCursor();
    int from = cursor.selectionStart();
    int to = cursor.selectionEnd();
    if (from == to) {
        if (before && from > 0)
            --from;
        else if (!before && to < document()->characterCount() - 1)
            ++to;
        else
            return;
    }
    ReplaceBytes(ByteOffset(from), ByteOffset(to), QByteArray());
}

void TReceivedMemo::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Paste)) {
        insertAtCursor(QApplication::clipboard()->text().toLatin1());
    } else if (event->matches(QKeySequence::Cut)) {
        if (textCursor().hasSelection()) {
            copy();
            removeAroundCursor(false);
        }
    } else if (event->key() == Qt::Key_Backspace) {
        removeAroundCursor(true);
    } else if (event->key() == Qt::Key_Delete && event->modifiers() == Qt::NoModifier) {
        removeAroundCursor(false);
    } else if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        insertAtCursor(QByteArrayLiteral("\r\n"));
    } else if (printable(event->text())) {
        insertAtCursor(event->text().toLatin1());
    } else {
        QPlainTextEdit::keyPressEvent(event); // moving, selecting, copying
        return;
    }
    event->accept();
}

void TReceivedMemo::inputMethodEvent(QInputMethodEvent *event)
{
    if (!event->commitString().isEmpty())
        insertAtCursor(event->commitString().toLatin1());
    event->accept();
}
