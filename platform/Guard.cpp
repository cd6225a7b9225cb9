#include "Guard.h"
#include "BlockingWait.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QList>
#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <new>
#include <optional>
#include <utility>

namespace platform {

namespace {

ErrorPresenter &presenter()
{
    static ErrorPresenter p;
    return p;
}

// The messages of one failure, for one box: the first ones in the order
// they came, one per line, then a line that counts those beyond. The user
// reads the failure that came first and learns how many followed.
class Texts {
public:
    static constexpr qsizetype Shown = 10;

    Texts() = default;
    explicit Texts(const QString &text) { m_shown << text; }

    // Whether the box shows the text already (or it repeats the latest of
    // those counted only).
    bool Has(const QString &text) const { return m_shown.contains(text) || (m_more && text == m_lastMore); }
    bool HasAny(const Texts &other) const
    {
        return std::any_of(other.m_shown.begin(), other.m_shown.end(), [this](const QString &t) { return Has(t); });
    }

    // Adds the other's messages after these; false when nothing was new.
    bool Add(const Texts &other)
    {
        bool added = false;
        for (const QString &text : other.m_shown) {
            if (Has(text))
                continue;
            added = true;
            if (m_shown.size() < Shown) {
                m_shown << text;
            } else {
                ++m_more;
                m_lastMore = text;
            }
        }
        if (other.m_more) {
            added = true;
            m_more += other.m_more;
            m_lastMore = other.m_lastMore;
        }
        return added;
    }

    // As the box shows them.
    QString Text() const
    {
        QString text = m_shown.join(QLatin1Char('\n'));
        if (m_more)
            text += QStringLiteral("\n\u2026 und %1 weitere").arg(m_more);
        return text;
    }

private:
    QStringList m_shown;
    qsizetype m_more = 0;
    QString m_lastMore;
};

// A message waiting for its box, with those of the same failure that came
// while it waited. `later` marks one given to ShowErrorLater: it waits for
// the event loop even when its handler was the outermost one.
struct Message {
    Texts texts; // as the box shows them
    ErrorKind kind;
    bool later;
};

struct OpenBox {
    Texts texts;
    ErrorKind kind;
    QPointer<QMessageBox> box; // null for a presenter
};

// Handlers running now, counted through every Guard, however nested (a
// check box set from code fires its own guarded handler).
int g_handlers = 0;
QList<Message> g_waiting;
QList<OpenBox *> g_open;
bool g_flushQueued = false;

// One failure: the same kind (other than Other, whose messages are each
// their own), or a text the other shows already.
bool sameFailure(const Message &message, ErrorKind otherKind, const Texts &otherTexts)
{
    return (message.kind != ErrorKind::Other && message.kind == otherKind) || otherTexts.HasAny(message.texts);
}

// A box may open only at the top level: no handler under way (its pauses
// included), no blocking pause.
bool atTopLevel()
{
    return g_handlers == 0 && !InBlockingWait();
}

// Opens the box, or adds the messages to the open box of the same failure.
void present(const Message &message)
{
    for (OpenBox *open : std::as_const(g_open)) {
        if (!sameFailure(message, open->kind, open->texts))
            continue;
        if (open->texts.Add(message.texts) && open->box)
            open->box->setText(open->texts.Text());
        return;
    }
    OpenBox open{message.texts, message.kind, {}};
    g_open.append(&open);
    struct Release {
        OpenBox *open;
        ~Release() { g_open.removeOne(open); }
    } release{&open};

    if (presenter()) {
        presenter()(open.texts.Text(), ApplicationTitle());
        return;
    }
    QMessageBox box(QMessageBox::Critical, ApplicationTitle(), open.texts.Text(), QMessageBox::Ok);
    open.box = &box;
    box.exec();
}

void wait(Message message)
{
    // One waiting message per failure, which gathers its messages.
    for (Message &w : g_waiting) {
        if (sameFailure(message, w.kind, w.texts)) {
            w.texts.Add(message.texts);
            w.later = w.later && message.later;
            return;
        }
    }
    g_waiting.append(std::move(message));
}

void flush();

// Makes sure the waiting messages get their boxes once the top level is
// reached. Inside a handler the outermost Guard does it when it returns.
void queueFlush()
{
    if (g_flushQueued || g_waiting.isEmpty() || g_handlers > 0)
        return;
    g_flushQueued = true;
    if (InBlockingWait())
        DeferUntilWaitEnds(QCoreApplication::instance(), flush);
    else
        QMetaObject::invokeMethod(QCoreApplication::instance(), flush, Qt::QueuedConnection);
}

// Shows the waiting messages, one box after the other; a box's own loop
// shows those that fall due while it is open, beneath it.
void flush()
{
    g_flushQueued = false;
    while (!g_waiting.isEmpty() && atTopLevel())
        present(g_waiting.takeFirst());
    queueFlush();
}

// After the outermost handler: the messages due at once are shown now,
// those given to ShowErrorLater once the event loop has them.
void handlerEnded(bool showNow)
{
    if (g_handlers > 0)
        return;
    queueFlush();
    if (!showNow || !atTopLevel())
        return;
    for (qsizetype i = 0; i < g_waiting.size() && atTopLevel();) {
        if (g_waiting[i].later) {
            ++i;
            continue;
        }
        present(g_waiting.takeAt(i));
        i = 0; // the list may have changed beneath the box
    }
}

void guarded(const std::function<void()> &handler, bool showNow)
{
    std::optional<Message> failure;
    {
        struct Running {
            Running() { ++g_handlers; }
            ~Running() { --g_handlers; }
        } running;
        try {
            handler();
        } catch (const std::bad_alloc &) {
            // The library's own text ("std::bad_alloc") says nothing to a
            // user; the steps that hold large data name it themselves.
            failure = Message{Texts(ErrorBoxText(QStringLiteral("Nicht genug Arbeitsspeicher für diesen Schritt"))),
                              ErrorKind::Other, !showNow};
        } catch (const std::exception &e) {
            failure = Message{Texts(ErrorBoxText(QString::fromUtf8(e.what()))), KindOf(e), !showNow};
        }
    }
    if (failure)
        wait(*failure);
    handlerEnded(showNow);
}

} // namespace

ErrorKind KindOf(const std::exception &error)
{
    if (const auto *platformError = dynamic_cast<const EPlatformError *>(&error))
        return platformError->Kind();
    return ErrorKind::Other;
}

QString ErrorBoxText(const QString &message)
{
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

QString ApplicationTitle()
{
    const QStringList args = QCoreApplication::arguments();
    if (!args.isEmpty())
        return QFileInfo(args.front()).completeBaseName();
    return QCoreApplication::applicationName();
}

void ShowError(const QString &message, ErrorKind kind)
{
    const Message m{Texts(ErrorBoxText(message)), kind, false};
    if (!atTopLevel()) {
        wait(m);
        queueFlush();
        return;
    }
    present(m);
}

void ShowErrorLater(const QString &message, ErrorKind kind)
{
    wait(Message{Texts(ErrorBoxText(message)), kind, true});
    queueFlush();
}

QStringList OpenErrorBoxes()
{
    QStringList texts;
    for (const OpenBox *open : std::as_const(g_open))
        texts << open->texts.Text();
    return texts;
}

void Guard(const std::function<void()> &handler)
{
    guarded(handler, true);
}

void GuardDeferred(const std::function<void()> &handler)
{
    guarded(handler, false);
}

ErrorPresenter SetErrorPresenter(ErrorPresenter p)
{
    ErrorPresenter old = std::move(presenter());
    presenter() = std::move(p);
    return old;
}

} // namespace platform
