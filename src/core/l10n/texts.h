#pragma once

#include <QDate>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <span>

namespace zumbex::l10n {

// One translated text: its name (a control's objectName or a program-wide
// text name) and its Spanish and English forms, UTF-8.
struct TextRow
{
    const char *name;
    const char *spanish;
    const char *english;
};

// 0 Spanish; any other index English.
bool isSpanish(int idioma);

// Program-wide texts used in alerts, menus, balloons and reminders
// (MarkReadText ... AgeSuffix).
std::span<const TextRow> programTexts();
// Main window: "Caption" ("ZUMBEX - ", before the version text) and the tray
// menu captions by item name.
std::span<const TextRow> mainWindowTexts();
// Configuration window: "Caption" (before the version text), VerifyFailedText,
// PopFailedText and one row per control. Radio items are "<group>.<index>",
// grid column headers "<field>.header".
std::span<const TextRow> configurationTexts();
// Message viewer labels and its mail program button.
std::span<const TextRow> viewerTexts();
// History grid column headers by field name.
std::span<const TextRow> historyTexts();
// Messages, questions, status lines and sample texts by name; "%1" … are
// filled in by the caller.
std::span<const TextRow> messageTexts();
QString message(QStringView name, int idioma);

// The locale of a language: dates and numbers follow the chosen language,
// not the desktop's (both write day/month/year).
QLocale locale(int idioma);
// A date as the language writes it, with a four-digit year ("18/12/2026").
QString shortDateText(QDate date, int idioma);

// The text of `name` in a table for a language index; empty when the name is unknown.
QString text(std::span<const TextRow> table, QStringView name, int idioma);

// Program-wide texts, one member per name of programTexts() plus the two
// account-check texts of the configuration window and the progress balloon
// (CheckingText, before the account name and ">").
struct ProgramTexts
{
    QString MarkReadText, MarkAllReadText, BlockSenderText, BlockDomainText, FromLabel,
        DateTimeLabel, SubjectLabel, ViewerDateLabel, ConnectFailedText, WarningTitle,
        CommProblemText, HelpFileName, EventCaptionPrefix, EventDatePrefix, EventDaysPrefix,
        DaysSuffix, BirthdayCaptionPrefix, BirthdayDatePrefix, BirthdayDaysPrefix, AgePrefix,
        AgeSuffix, VerifyFailedText, PopFailedText, CheckingText, MarkReadOnServerText,
        ServerActionFailedText, DeleteOnServerText, MoveToJunkText, DeleteOnPopServerText,
        PermanentDeleteText, DoNotAskAgainText;
};

// Fills every member from the tables for that language index.
ProgramTexts programTextsFor(int idioma);

} // namespace zumbex::l10n
