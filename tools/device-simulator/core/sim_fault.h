#pragma once
// Fault switches of the simulated device.
//
// Text form (command line "--fault", control endpoint "/control/fault?spec="):
//
//   PATH[@http|@https][#COUNT]=ACTION
//
//   PATH    "/setup.jsn", a prefix ending in "*" ("/api/*"), or "*" for every path
//   @...    only requests over that scheme (default both)
//   #COUNT  only the next COUNT matching requests (default: until cleared)
//   ACTION  a status such as 401, 403 or 500 (answered with a short JSON body),
//           "hang" (never answer), "close" (drop the connection mid-answer),
//           "reset" (drop the connection before any byte), "delay:MS" (answer
//           normally after MS milliseconds), "reply:STATUS:BODY" (answer STATUS
//           with BODY as application/json)
//
// Examples: "/setup.jsn@http=401", "/chart.jsn#1=401", "*=hang",
//           "/api/restart=reply:200:{\"successful\":false,\"message\":\"busy\"}".
#include <QByteArray>
#include <QString>
#include <optional>

namespace ondrel::sim {

struct SimFault {
    enum class Kind { Status, Hang, Close, Reset, Delay, Reply };
    enum class Scheme { Any, Http, Https };

    QString path = QStringLiteral("*");
    Scheme scheme = Scheme::Any;
    int remaining = -1; ///< -1: until cleared
    Kind kind = Kind::Status;
    int status = 500;
    int delayMs = 0;
    QByteArray body;

    /// Parses the text form; nullopt with *error set when it is malformed.
    static std::optional<SimFault> parse(const QString &spec, QString *error = nullptr);
    QString toString() const;
    bool matches(const QString &requestPath, bool https) const;
};

} // namespace ondrel::sim
