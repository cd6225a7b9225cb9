#pragma once
// Runs bravelko-convert (its path given by the build as
// BRAVELKO_CONVERT_PATH) and collects what it said.

#include <QByteArray>
#include <QProcess>
#include <QStringList>

struct Run {
    int exitCode = -1; // -1: did not end normally within a minute
    QByteArray out;
    QByteArray err;
};

inline Run convert(const QStringList &arguments)
{
    QProcess p;
    p.start(QStringLiteral(BRAVELKO_CONVERT_PATH), arguments);
    Run r;
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit)
        return r;
    r.exitCode = p.exitCode();
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}
