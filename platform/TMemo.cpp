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
    m_stale = true;
    if (isVisible())
        Refresh();
}

void TMemo::showEvent(QShowEvent *event)
{
    if (m_stale)
        Refresh();
    QPlainTextEdit::showEvent(event);
}

void TMemo::Refresh()
{
    setPlainText(QString::fromLatin1(m_bytes));
    m_stale = false;
}

} // namespace platform
