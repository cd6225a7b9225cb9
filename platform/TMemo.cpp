#include "TMemo.h"

#include <cstring>

namespace platform {

TMemo::TMemo(QWidget *parent) : QPlainTextEdit(parent)
{
    setReadOnly(true);
    setLineWrapMode(QPlainTextEdit::NoWrap);
}

void TMemo::SetText(const QByteArray &bytes)
{
    m_bytes = bytes;
    NoteEdit();
    TextReplaced();
    m_stale = true;
    if (isVisible())
        Refresh();
}

void TMemo::Follow(const TMemo &source)
{
    const QByteArray &from = source.m_bytes;
    const bool grown = m_followed == &source && m_followedEdits == source.m_edits && m_editsAfterFollow == m_edits
                       && from.size() >= m_bytes.size();
    if (grown) {
        if (from.size() > m_bytes.size()) {
            AppendBytes(QByteArrayView(from).sliced(m_bytes.size()));
            m_stale = true;
            if (isVisible())
                Refresh();
        }
    } else {
        SetText(QByteArray(from.constData(), from.size()));
    }
    m_followed = &source;
    m_followedEdits = source.m_edits;
    m_editsAfterFollow = m_edits;
}

void TMemo::AppendBytes(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return;
    // resize() grows an unshared block with realloc, which moves large
    // blocks without copying them; a shared one is copied, as it must be.
    const qsizetype old = m_bytes.size();
    m_bytes.resize(old + bytes.size());
    std::memcpy(m_bytes.data() + old, bytes.data(), std::size_t(bytes.size()));
}

void TMemo::showEvent(QShowEvent *event)
{
    if (m_stale)
        Refresh();
    QPlainTextEdit::showEvent(event);
}

void TMemo::Refresh()
{
    setPlainText(QString::fromLatin1(ChooseShown()));
    m_stale = false;
}

} // namespace platform
