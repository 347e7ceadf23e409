#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// A configuration file (.dat) from the JSON that jsonReport prints (docs/tarvik-dat.md).
//
// The input keys make the file; the keys jsonReport derives from them (the speed beside a
// mode byte, K1 beside a coefficient, the device address beside its two bytes, ...) may be
// given too and must then say what the file says. Missing input keys take the values a
// file without them gets when the configurator opens it. The bytes come from dat::write,
// the configurator's own writer; what that writer cannot make (a string stored as UTF-16
// text or behind a longer length prefix) is written in its form and named in `notes`.
struct BuildResult {
    QByteArray bytes;  // the file; empty when `error` is set
    QStringList notes; // what the file could not keep, one line each
    QString error;     // one line naming the key (by its JSON path) and what it may hold
};

BuildResult buildFromJson(const QByteArray& json);
