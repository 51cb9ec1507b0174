// The loopback addresses of this test program: the blocks 127.0.<N>.0/24 that
// cmake/TestNets.cmake gives it. All tests share one network namespace, so a program
// serves and probes only inside its own blocks.
//
//   TestHttpServer server(testAddress(2));        // 127.0.<N>.2
//   scanner.scanSubnet(testNet(1));               // "127.0.<second block>"
#pragma once

#include <QHostAddress>
#include <QString>

#include <iterator>

#ifndef ONDREL_TEST_NETS
#error "This test program has no loopback block: give it one in cmake/TestNets.cmake"
#endif

namespace ondrel::testing {

inline constexpr int kTestNets[] = {ONDREL_TEST_NETS};

/// "127.0.<N>" of the program's block `block` (0 = its first), e.g. for a subnet scan.
inline QString testNet(int block = 0)
{
    Q_ASSERT(block >= 0 && block < int(std::size(kTestNets)));
    return QStringLiteral("127.0.%1").arg(kTestNets[block]);
}

/// "127.0.<N>.<host>".
inline QString testHost(int host, int block = 0)
{
    return testNet(block) + QLatin1Char('.') + QString::number(host);
}

inline QHostAddress testAddress(int host, int block = 0) { return QHostAddress(testHost(host, block)); }

} // namespace ondrel::testing
