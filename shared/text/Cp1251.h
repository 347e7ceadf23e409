#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// Windows-1251 at the edges (strings in .dat files, passwords on the wire, the texts a
// library host passes), converted with glibc's iconv. Inside the programs every text is a
// QString.

// Bytes that Windows-1251 leaves undefined (0x98) become U+FFFD.
QString fromCp1251(QByteArrayView bytes);

// Characters that Windows-1251 cannot hold become '?', as the code page's own
// converter does with its default character.
QByteArray toCp1251(const QString& text);
