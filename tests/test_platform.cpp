/*
 * Checks the platform layer's text-to-integer conversion and its millisecond tick count with Qt
 * Test. The conversion is table-driven: a data function lists texts with their validity and
 * expected value, and the test body runs once for each row, taking either the value path or the
 * exception path. The tick test stands alone and holds two tick readings around a pause against a
 * monotonic timer.
 */
#include "platform/core/Errors.h"
#include "platform/core/StrToInt.h"
#include "platform/core/Ticks.h"

#include <QElapsedTimer>
#include <QtTest>

class TestPlatform : public QObject {
    Q_OBJECT
private slots:
    void strToInt_data();
    void strToInt();
    void sleepPassesTicks();
};

void TestPlatform::strToInt_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("value");

    QTest::newRow("plain") << QByteArray("3") << true << 3;
    QTest::newRow("leading blanks") << QByteArray("   42") << true << 42;
    QTest::newRow("plus") << QByteArray("+7") << true << 7;
    QTest::newRow("minus") << QByteArray("-12") << true << -12;
    QTest::newRow("blanks then sign") << QByteArray("  -5") << true << -5;
    QTest::newRow("dollar hex") << QByteArray("$1F") << true << 31;
    QTest::newRow("0x hex") << QByteArray("0x1F") << true << 31;
    QTest::newRow("0X hex small digits") << QByteArray("0Xff") << true << 255;
    QTest::newRow("negative hex") << QByteArray("-$10") << true << -16;
    QTest::newRow("max") << QByteArray("2147483647") << true << 2147483647;
    // The literal 2147483648 does not fit an int, so the minimum is built as -2147483647 - 1,
    // which stays in range at each step.
    QTest::newRow("min") << QByteArray("-2147483648") << true << int(-2147483647 - 1);
    QTest::newRow("leading zeros") << QByteArray("0009") << true << 9;

    // From here on the 0 is a filler: the test compares the value only in valid rows.
    QTest::newRow("empty") << QByteArray("") << false << 0;
    QTest::newRow("only blanks") << QByteArray("   ") << false << 0;
    QTest::newRow("trailing blank") << QByteArray("12 ") << false << 0;
    QTest::newRow("letters after digits") << QByteArray("12a") << false << 0;
    QTest::newRow("letter") << QByteArray("x") << false << 0;
    QTest::newRow("sign only") << QByteArray("-") << false << 0;
    QTest::newRow("dollar only") << QByteArray("$") << false << 0;
    QTest::newRow("0x only") << QByteArray("0x") << false << 0;
    QTest::newRow("too large") << QByteArray("2147483648") << false << 0;
    QTest::newRow("too small") << QByteArray("-2147483649") << false << 0;
    // $80000000 is 2147483648, one above the largest int, so it must be refused and not wrap to
    // the negative minimum.
    QTest::newRow("hex too large") << QByteArray("$80000000") << false << 0;
    QTest::newRow("huge") << QByteArray("99999999999999999999") << false << 0;
    QTest::newRow("tab before") << QByteArray("\t1") << false << 0;
    QTest::newRow("decimal point") << QByteArray("1.5") << false << 0;
}

void TestPlatform::strToInt()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, valid);
    QFETCH(int, value);
    const std::string s = text.toStdString();
    if (valid) {
        QCOMPARE(platform::StrToInt(s), value);
        return;
    }
    try {
        platform::StrToInt(s);
        QFAIL("no conversion error");
    } catch (const platform::EConvertError &e) {
        // The message quotes the input unchanged, so "12 " must appear with its trailing blank.
        QCOMPARE(QString::fromUtf8(e.what()),
                 QStringLiteral("'%1' ist kein gültiger Integerwert").arg(QString::fromUtf8(text)));
    }
}

void TestPlatform::sleepPassesTicks()
{
    // The system's tick count and pause, as the program runs on them: the
    // pause passes at least its length, and the tick count counts
    // milliseconds, as a steady clock read around both tells.
    QElapsedTimer steady;
    steady.start();
    const std::uint32_t a = platform::GetTickCount();
    platform::Sleep(20);
    const std::uint32_t b = platform::GetTickCount();
    const qint64 passed = steady.elapsed();
    // Unsigned subtraction gives the right distance even if the counter wraps between the
    // readings. The extra 1 allows for whole-millisecond rounding: ticks read at 0.9 and 21.0 ms
    // differ by 21, while the 20.1 ms between them read as 20.
    QVERIFY2(b - a >= 20 && qint64(b - a) <= passed + 1, qPrintable(QStringLiteral("%1, %2").arg(b - a).arg(passed)));
}

QTEST_GUILESS_MAIN(TestPlatform)
#include "test_platform.moc"
