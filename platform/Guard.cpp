#include "Guard.h"
#include "BlockingWait.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QList>
#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>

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

// A message waiting for its box. `later` marks one given to
// ShowErrorLater: it waits for the event loop even when its handler was
// the outermost one.
struct Message {
    QString text; // as the box shows it
    ErrorKind kind;
    bool later;
};

struct OpenBox {
    QString text;
    ErrorKind kind;
    QPointer<QMessageBox> box; // null for a presenter
};

// Handlers running now, counted through every Guard, however nested (a
// check box set from code fires its own guarded handler).
int g_handlers = 0;
QList<Message> g_waiting;
QList<OpenBox *> g_open;
bool g_flushQueued = false;

bool sameFailure(ErrorKind kind, const QString &text, ErrorKind otherKind, const QString &otherText)
{
    return text == otherText || (kind != ErrorKind::Other && kind == otherKind);
}

// A box may open only at the top level: no handler under way (its pauses
// included), no blocking pause.
bool atTopLevel()
{
    return g_handlers == 0 && !InBlockingWait();
}

// Opens the box, or gives the open box of the same failure the new text.
void present(const Message &message)
{
    for (OpenBox *open : std::as_const(g_open)) {
        if (!sameFailure(message.kind, message.text, open->kind, open->text))
            continue;
        open->text = message.text;
        if (open->box)
            open->box->setText(message.text);
        return;
    }
    OpenBox open{message.text, message.kind, {}};
    g_open.append(&open);
    struct Release {
        OpenBox *open;
        ~Release() { g_open.removeOne(open); }
    } release{&open};

    if (presenter()) {
        presenter()(message.text, ApplicationTitle());
        return;
    }
    QMessageBox box(QMessageBox::Critical, ApplicationTitle(), message.text, QMessageBox::Ok);
    open.box = &box;
    box.exec();
}

void wait(Message message)
{
    // One waiting message per failure: the newest text stands.
    for (Message &w : g_waiting) {
        if (sameFailure(message.kind, message.text, w.kind, w.text)) {
            w.text = message.text;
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
            failure = Message{ErrorBoxText(QStringLiteral("Nicht genug Arbeitsspeicher für diesen Schritt")),
                              ErrorKind::Other, !showNow};
        } catch (const std::exception &e) {
            failure = Message{ErrorBoxText(QString::fromUtf8(e.what())), KindOf(e), !showNow};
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
    const Message m{ErrorBoxText(message), kind, false};
    if (!atTopLevel()) {
        wait(m);
        queueFlush();
        return;
    }
    present(m);
}

void ShowErrorLater(const QString &message, ErrorKind kind)
{
    wait(Message{ErrorBoxText(message), kind, true});
    queueFlush();
}

QStringList OpenErrorBoxes()
{
    QStringList texts;
    for (const OpenBox *open : std::as_const(g_open))
        texts << open->text;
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
