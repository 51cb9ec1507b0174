#include <QtTest>
class TstPeripheryScan : public QObject { Q_OBJECT private slots: void placeholder() {} };
QTEST_GUILESS_MAIN(TstPeripheryScan)
#include "tst_periphery_scan.moc"
