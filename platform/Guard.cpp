#include "Guard.h"
#include "BlockingWait.h"
#include "Errors.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QSet>
#include <QTimer>

namespace platform {

namespace {
ErrorPresenter &presenter()
{
    static ErrorPresenter p;
    return p;
}
QSet<QString> &openMessages()
{
    static QSet<QString> open;
    return open;
}
} // namespace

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

void ShowError(const QString &message)
{
    const QString text = ErrorBoxText(message);
    // One box per message: an error that repeats on every tick must not
    // stack up boxes while the first one is still open.
    if (openMessages().contains(text))
        return;
    openMessages().insert(text);
    struct Release {
        QString text;
        ~Release() { openMessages().remove(text); }
    } release{text};

    if (presenter()) {
        presenter()(text, ApplicationTitle());
        return;
    }
    QMessageBox box(QMessageBox::Critical, ApplicationTitle(), text, QMessageBox::Ok);
    box.exec();
}

void ShowErrorLater(const QString &message)
{
    auto show = [message] { ShowError(message); };
    // A box opened inside a blocking pause would hold the pause, and every
    // timer with it, until someone clicks OK: it waits for the pause's end.
    if (InBlockingWait())
        DeferUntilWaitEnds(QCoreApplication::instance(), show);
    else
        QTimer::singleShot(0, QCoreApplication::instance(), show);
}

void Guard(const std::function<void()> &handler)
{
    try {
        handler();
    } catch (const std::exception &e) {
        ShowError(QString::fromUtf8(e.what()));
    }
}

void GuardDeferred(const std::function<void()> &handler)
{
    try {
        handler();
    } catch (const std::exception &e) {
        ShowErrorLater(QString::fromUtf8(e.what()));
    }
}

ErrorPresenter SetErrorPresenter(ErrorPresenter p)
{
    ErrorPresenter old = std::move(presenter());
    presenter() = std::move(p);
    return old;
}

} // namespace platform
