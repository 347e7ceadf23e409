#pragma once

// Reading a report back as its reader would: the PDF's text by pdftotext (all pages, or one).

#include <QByteArray>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <cstdio>
#include <string>

inline QString pdfText(const QString& pdf, int page = 0)
{
    std::string command = "pdftotext -layout -enc UTF-8";
    if (page > 0) command += " -f " + std::to_string(page) + " -l " + std::to_string(page);
    command += " '" + pdf.toStdString() + "' - 2>&1";
    QByteArray out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, static_cast<qsizetype>(n));
        ::pclose(pipe);
    }
    return QString::fromUtf8(out);
}

// pdftotext -layout spreads table cells with runs of blanks: one blank between words.
inline QString squeezed(const QString& text) { return text.simplified(); }

inline QJsonObject jsonFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}
