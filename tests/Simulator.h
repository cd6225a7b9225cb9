#pragma once
// bravelko-sim as a child process, for the suites and the long runs that
// need the simulated camera on a pseudo-terminal (the program's path comes
// from BRAVELKO_SIM_BINARY, which their build defines). Start() runs it and
// waits for the lines it begins with: "Gerät: <terminal>" and, when it makes
// a link with --ports/--com, "Anschluss: <link>". Set up the process
// (where its error output goes) before Start(). It is ended on SIGTERM,
// which removes its link, and killed when it does not end.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

class Simulator {
public:
    Simulator() = default;
    ~Simulator() { Stop(); }
    Simulator(const Simulator &) = delete;
    Simulator &operator=(const Simulator &) = delete;

    // Starts it with `arguments`; true when it said its terminal, and its
    // link if one was asked for, each line within 5 s.
    bool Start(const QStringList &arguments)
    {
        process.setProgram(QStringLiteral(BRAVELKO_SIM_BINARY));
        process.setArguments(arguments);
        process.start();
        if (!process.waitForStarted(5000))
            return false;
        const bool linked = arguments.contains(QStringLiteral("--com"));
        m_device = NextLine("Gerät: ");
        m_link = linked ? NextLine("Anschluss: ") : QString();
        return !m_device.isEmpty() && (!linked || !m_link.isEmpty());
    }

    // The terminal it said last, and its link (empty without --com).
    QString Device() const { return m_device; }
    QString Link() const { return m_link; }

    // The terminal it says next ("Gerät: " again when it is back after
    // going away), waited for up to 5 s a read; empty when none came.
    QString NextDevice()
    {
        QString device = NextLine("Gerät: ");
        if (!device.isEmpty())
            m_device = device;
        return device;
    }

    // Everything it has printed so far, for the record.
    QByteArray Output() const { return m_printed; }

    // Ends it on SIGTERM; killed when it has not ended within 10 s.
    void Stop()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(10000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    QProcess process;

private:
    // The rest of the next whole line of its output that begins with
    // `prefix`; the lines before it are passed over.
    QString NextLine(const QByteArray &prefix)
    {
        for (;;) {
            for (qsizetype end; (end = m_unread.indexOf('\n')) >= 0;) {
                const QByteArray line = m_unread.left(end);
                m_unread.remove(0, end + 1);
                if (line.startsWith(prefix))
                    return QString::fromUtf8(line.mid(prefix.size()));
            }
            QByteArray more = process.readAllStandardOutput();
            if (more.isEmpty()) {
                if (!process.waitForReadyRead(5000))
                    return {};
                more = process.readAllStandardOutput();
            }
            m_printed += more;
            m_unread += more;
        }
    }

    QString m_device, m_link;
    QByteArray m_unread, m_printed;
};
