#include "TMemo.h"

#include <algorithm>
#include <cstring>
#include <utility>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace platform {

namespace {
#if defined(__GLIBC__)
// A large text lives in a mapping of its own from 1 MiB on, so that growing
// it moves its pages instead of copying them (glibc would otherwise raise
// the threshold to up to 32 MiB after the first large block is freed, and a
// text grown in the heap is copied at each step: twice its size for a
// moment).
const bool largeBlocksMapped = mallopt(M_MMAP_THRESHOLD, 1 << 20) != 0;
#endif
} // namespace

TMemo::TMemo(QWidget *parent) : QPlainTextEdit(parent)
{
    setReadOnly(true);
    setLineWrapMode(QPlainTextEdit::NoWrap);
}

TMemo::~TMemo()
{
    releaseFollower(true);
    if (m_view)
        const_cast<TMemo *>(m_view)->m_follower = nullptr;
}

const QByteArray &TMemo::Text() const
{
    if (m_view && m_viewSize != m_view->m_bytes.size()) {
        // The followed text moved on since: this one is what it was at the
        // last Follow().
        auto *self = const_cast<TMemo *>(this);
        self->ownText(QByteArray(m_view->m_bytes.constData(), m_viewSize));
    }
    return m_view ? m_view->m_bytes : m_bytes;
}

std::string_view TMemo::View() const
{
    if (m_view)
        return {m_view->m_bytes.constData(), std::size_t(m_viewSize)};
    return {m_bytes.constData(), std::size_t(m_bytes.size())};
}

QByteArray &TMemo::Bytes()
{
    if (m_view)
        ownText(QByteArray(View().data(), qsizetype(View().size())));
    releaseFollower(false);
    return m_bytes;
}

void TMemo::ownText(QByteArray bytes)
{
    if (m_view)
        const_cast<TMemo *>(m_view)->m_follower = nullptr;
    m_view = nullptr;
    m_viewSize = 0;
    m_bytes = std::move(bytes);
}

void TMemo::releaseFollower(bool giveStorage)
{
    if (!m_follower)
        return;
    TMemo *follower = std::exchange(m_follower, nullptr);
    const qsizetype size = follower->m_viewSize;
    follower->m_view = nullptr;
    follower->m_viewSize = 0;
    if (giveStorage) {
        // The storage moves over as it is (a scan reading it goes on).
        follower->m_bytes = std::move(m_bytes);
        m_bytes = QByteArray();
        follower->m_bytes.truncate(size);
    } else {
        follower->m_bytes = QByteArray(m_bytes.constData(), size);
    }
}

void TMemo::RemoveBytes(qsizetype from, qsizetype to)
{
    if (m_view)
        ownText(QByteArray(View().data(), qsizetype(View().size())));
    from = std::clamp<qsizetype>(from, 0, m_bytes.size());
    to = std::clamp<qsizetype>(to, from, m_bytes.size());
    if (from == to)
        return;
    // The rest moves down in place, and the storage shrinks where it lies
    // (QByteArray::remove() may keep the room in front, which the shrink
    // would then copy into a new block, holding the text twice).
    char *data = m_bytes.data();
    const qsizetype size = m_bytes.size();
    std::memmove(data + from, data + to, std::size_t(size - to));
    m_bytes.resize(size - (to - from));
    m_bytes.squeeze();
    if (m_follower) {
        // The follower loses the same bytes and reads on.
        TMemo *f = m_follower;
        const qsizetype size = f->m_viewSize;
        f->m_viewSize = size <= from ? size : size <= to ? from : size - (to - from);
        f->NoteEdit();
        f->TextReplaced();
        f->m_stale = true;
    }
    NoteEdit();
    TextReplaced();
    m_stale = true;
    if (isVisible())
        Refresh();
}

void TMemo::SetText(const QByteArray &bytes)
{
    releaseFollower(true);
    ownText(QByteArray());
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
    const qsizetype held = qsizetype(View().size());
    const bool grown = m_followed == &source && m_followedEdits == source.m_edits && m_editsAfterFollow == m_edits
                       && from.size() >= held;
    auto &target = const_cast<TMemo &>(source);
    if (target.m_follower != this) {
        target.releaseFollower(false);
        target.m_follower = this;
    }
    if (!grown) {
        NoteEdit();
        TextReplaced();
    }
    if (!grown || from.size() != held || m_view != &source) {
        m_bytes = QByteArray();
        m_view = &source;
        m_viewSize = from.size();
        m_stale = true;
        if (isVisible())
            Refresh();
    }
    m_followed = &source;
    m_followedEdits = source.m_edits;
    m_editsAfterFollow = m_edits;
}

void TMemo::AppendBytes(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return;
    if (m_view)
        ownText(QByteArray(View().data(), qsizetype(View().size())));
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
