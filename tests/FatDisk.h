#pragma once
// A folder on a FAT file system of its own, as on a USB stick or an SD
// card: an image made by mkfs.vfat in a temporary folder, mounted through
// fusefat (the kernels here have no vfat of their own) and unmounted when
// the object goes. Where the tools or /dev/fuse are missing, Mounted() is
// false and Failure() says why.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

#include <sys/stat.h>

class FatDisk {
public:
    explicit FatDisk(int megabytes = 64)
    {
        const QString mkfs = QStandardPaths::findExecutable(QStringLiteral("mkfs.vfat"),
                                                            {"/usr/sbin", "/sbin", "/usr/bin"});
        const QString fusefat = QStandardPaths::findExecutable(QStringLiteral("fusefat"));
        if (mkfs.isEmpty() || fusefat.isEmpty() || !QFile::exists(QStringLiteral("/dev/fuse"))) {
            m_failure = QStringLiteral("mkfs.vfat, fusefat and /dev/fuse are needed (tools/install-deps.sh test)");
            return;
        }
        const QString image = m_dir.filePath(QStringLiteral("fat.img"));
        m_path = m_dir.filePath(QStringLiteral("fat"));
        QFile file(image);
        if (!QDir().mkpath(m_path) || !file.open(QIODevice::WriteOnly) || !file.resize(qint64(megabytes) << 20)) {
            m_failure = QStringLiteral("no room for the image");
            return;
        }
        file.close();
        QProcess make;
        make.start(mkfs, {"-F", "32", image});
        if (!make.waitForFinished(30000) || make.exitCode() != 0) {
            m_failure = QStringLiteral("mkfs.vfat failed");
            return;
        }
        struct stat before {};
        ::stat(QFile::encodeName(m_path).constData(), &before);
        QProcess mount;
        mount.start(fusefat, {"-o", "rw+", image, m_path});
        if (!mount.waitForFinished(30000) || mount.exitCode() != 0) {
            m_failure = QStringLiteral("fusefat failed: ") + QString::fromLocal8Bit(mount.readAllStandardError());
            return;
        }
        // Mounted once the folder stands on another device.
        const QByteArray path = QFile::encodeName(m_path);
        m_mounted = waitFor([&] {
            struct stat now {};
            return ::stat(path.constData(), &now) == 0 && now.st_dev != before.st_dev;
        });
        if (!m_mounted)
            m_failure = QStringLiteral("fusefat did not mount the image");
    }
    ~FatDisk()
    {
        // Lazily: a test's current folder may still be on it.
        if (m_mounted)
            QProcess::execute(QStringLiteral("fusermount"), {"-u", "-z", m_path});
    }
    FatDisk(const FatDisk &) = delete;
    FatDisk &operator=(const FatDisk &) = delete;

    bool Mounted() const { return m_mounted; }
    const QString &Failure() const { return m_failure; }
    // The mounted folder.
    const QString &Path() const { return m_path; }

private:
    // Waits up to 30 s for the mount to show (a failure, not a proof of speed).
    static bool waitFor(const std::function<bool()> &done)
    {
        for (int i = 0; i < 3000 && !done(); ++i)
            QTest::qWait(10);
        return done();
    }

    QTemporaryDir m_dir;
    QString m_path;
    QString m_failure;
    bool m_mounted = false;
};

// Skips the test when the FAT folder could not be mounted.
#define REQUIRE_FAT(disk)                                                                                              \
    do {                                                                                                               \
        if (!(disk).Mounted())                                                                                         \
            QSKIP(qPrintable("needs a FAT image mounted through fusefat: " + (disk).Failure()));                     \
    } while (false)
