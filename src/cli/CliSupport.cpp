/*
 * Holds the helpers that the commands share for laying out text and getting it out of the process.
 * Tables and CSV fields are built as strings first; finish then writes the result to standard
 * output and turns success or failure into the exit status. Text that came from the agent passes
 * through terminalText, which appendCsvText applies by itself but alignedTable leaves to its
 * caller.
 */
#include "CliSupport.h"

#include "StatusFormats.h"

#include <algorithm>
#include <cstdio>

namespace CliSupport {

// An argument as it may be shown on a terminal: control bytes become "?".
std::string printable(std::string_view arg)
{
    // The cast matters where char is signed: the bytes of a UTF-8 letter would be negative there,
    // count as below 0x20 and turn into "?".
    std::string out(arg);
    for (char &c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    return out;
}

QString alignedTable(const std::vector<QStringList> &rows, const std::function<bool(std::size_t column)> &leftAligned)
{
    // The first row sets the number of columns, and every other row is indexed by it unchecked, so
    // a shorter row would be read past its end.
    const std::size_t columns = rows.empty() ? 0 : std::size_t(rows.front().size());
    std::vector<qsizetype> width(columns, 0);
    for (const QStringList &row : rows)
        for (std::size_t c = 0; c < columns; ++c)
            width[c] = std::max(width[c], row[qsizetype(c)].size());
    QString out;
    for (const QStringList &row : rows) {
        QString line;
        for (std::size_t c = 0; c < columns; ++c) {
            if (c > 0)
                line += QStringLiteral("  ");
            const QString &cell = row[qsizetype(c)];
            line += leftAligned(c) ? cell.leftJustified(width[c]) : cell.rightJustified(width[c]);
        }
        // Blanks come from padding a left-aligned last column or from an empty last cell, such as
        // the share in a total without cost.
        while (line.endsWith(u' '))
            line.chop(1);
        out += line + u'\n';
    }
    return out;
}

void appendCsvText(std::string &out, const QString &text)
{
    // The apostrophe goes in before the quotes are doubled and the outer ones added, so it ends up
    // inside the field: =a"b becomes "'=a""b".
    QString t = terminalText(text);
    if (!t.isEmpty() && (t[0] == u'=' || t[0] == u'+' || t[0] == u'-' || t[0] == u'@'))
        t.prepend(u'\'');
    t.replace(u'"', QStringLiteral("\"\""));
    out += '"';
    out += t.toUtf8().toStdString();
    out += '"';
}

QString terminalText(QString s)
{
    return plainText(std::move(s));
}

void writeDiagnostic(std::string_view line)
{
    std::string text(line);
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

// Writes text to standard output; false when it could not be written whole
// (a full disk, a closed pipe), so that the exit status tells.
bool writeOutput(const std::string &text)
{
    // fwrite may merely fill the buffer, so a full disk can first show at the flush; both results
    // count.
    const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    return std::fflush(stdout) == 0 && written && !std::ferror(stdout);
}

int finish(const std::string &text)
{
    return writeOutput(text) ? 0 : outputFailed();
}

int outputFailed()
{
    writeDiagnostic("meterlark: could not write the output");
    return 1;
}

} // namespace CliSupport
