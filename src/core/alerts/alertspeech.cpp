/*
 * Turns one alert into the plain words a screen reader says. spokenAlert fills a SpokenAlert in
 * one of two ways: from the message record when the alert carries one, or by parsing the alert's
 * display text into lines and taking the lines behind the From and Subject labels. announcement()
 * then joins caption, sender and subject into one sentence. Label texts come from the program
 * texts in both languages, so an alert written in either language is understood.
 */
#include "core/alerts/alertspeech.h"

#include "core/alerts/alertmarkup.h"
#include "core/l10n/texts.h"

#include <QStringList>

namespace zumbex::alerts {

namespace {

// The label at the start of `line` in either language, else -1; returns the
// length of the label matched.
qsizetype labelLength(const QString &line, const char *name)
{
    // Both languages are tried in turn, 0 then 1, and the first label that starts the line wins,
    // matched regardless of case. A label looked up as empty is skipped, since every line would
    // start with it.
    for (int idioma : {0, 1}) {
        const QString label
            = l10n::text(l10n::programTexts(), QString::fromLatin1(name), idioma).trimmed();
        if (!label.isEmpty() && line.startsWith(label, Qt::CaseInsensitive))
            return label.size();
    }
    return -1;
}

// Joins the runs of a parsed line and collapses its whitespace, so text split over several markup
// runs reads as one phrase.
QString plainLine(const TextLine &line)
{
    QString text;
    for (const TextRun &run : line)
        text += run.text;
    return text.simplified();
}

} // namespace

// Example: caption "Work", sender "Ana" and an empty subject give "Work: Ana"; with both sender
// and subject empty the result is just "Work".
QString SpokenAlert::announcement() const
{
    QStringList rest;
    for (const QString &part : {sender, subject}) {
        if (!part.isEmpty())
            rest << part;
    }
    const QString body = rest.join(QStringLiteral(", "));
    if (caption.isEmpty())
        return body;
    return body.isEmpty() ? caption : caption + QStringLiteral(": ") + body;
}

SpokenAlert spokenAlert(const QString &caption, const QString &text, const AlertRecord &record)
{
    SpokenAlert spoken;
    // The reminder marks ("**", "***") are for the alert layer, not for the ear.
    qsizetype start = 0;
    // "***Mum" becomes "Mum" and "**Meeting" becomes "Meeting"; stars after the first other
    // character are kept.
    while (start < caption.size() && (caption.at(start) == QLatin1Char('*')))
        ++start;
    spoken.caption = caption.mid(start).simplified();
    if (record.isMessage()) {
        spoken.sender = record.senderName.simplified();
        // Falls back to the bare address when the message has no display name.
        if (spoken.sender.isEmpty())
            spoken.sender = record.sender.simplified();
        spoken.subject = record.subject.simplified();
        return spoken;
    }
    QStringList lines;
    bool labelled = false;
    for (const TextLine &line : parseAlertText(text)) {
        const QString plain = plainLine(line);
        if (plain.isEmpty())
            continue;
        // From is tried before Subject, so a line starting with both labels counts as the sender.
        if (const qsizetype from = labelLength(plain, "FromLabel"); from >= 0) {
            spoken.sender = plain.mid(from).trimmed();
            labelled = true;
        } else if (const qsizetype subject = labelLength(plain, "SubjectLabel"); subject >= 0) {
            spoken.subject = plain.mid(subject).trimmed();
            labelled = true;
        } else {
            lines << plain;
        }
    }
    // Unlabelled lines are spoken only when no label was found at all; once any labelled line is
    // seen, the other lines are left out.
    if (!labelled)
        spoken.subject = lines.join(QStringLiteral(", "));
    return spoken;
}

} // namespace zumbex::alerts
