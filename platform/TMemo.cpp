#include "TMemo.h"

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
    m_stale = true;
    if (isVisible())
        Refresh();
}

void TMemo::Follow(const TMemo &source)
{
    const QByteArray &from = source.m_bytes;
    const bool grown = m_followed == &source && m_followedEdits == source.m_edits
        && m_editsAfterFollow == m_edits && from.size() >= m_bytes.size();
    if (grown) {
        if (from.size() > m_bytes.size()) {
            m_bytes.append(QByteArrayView(from).sliced(m_bytes.size()));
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

void TMemo::showEvent(QShowEvent *event)
{
    if (m_stale)
        Refresh();
    QPlainTextEdit::showEvent(event);
}

void TMemo::Refresh()
{
    setPlainText(QString::fromLatin1(Shown()));
    m_stale = false;
}

} // namespace platform
