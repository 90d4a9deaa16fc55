/*
 * Turns failures that reach the shell into text for the user in the interface language, after
 * logging the failure's own detail. A data-file failure with a known problem is worded by
 * StoreHealth along with the database file's path; an unclassified one, and anything unexpected,
 * falls back to a row of the local table, looked up by name.
 */
#include "ui/app/errortexts.h"

#include "core/accounts/accountcheck.h"
#include "core/l10n/texts.h"
#include "core/logcategories.h"
#include "core/settings/paths.h"
#include "core/store/storehealth.h"

namespace zumbex::ui {

namespace {

// clang-format off
constexpr l10n::TextRow kFailureTexts[] = {
    {"DataFailed", "No se puede acceder a los datos de Zumbex.", "Zumbex cannot reach its data."},
    {"Unexpected", "Error inesperado.", "Unexpected error."},
};
// clang-format on

QString failureText(const char *name, int idioma)
{
    return l10n::text(std::span<const l10n::TextRow>(kFailureTexts), QString::fromLatin1(name),
                      idioma);
}

} // namespace

QString storeFailureText(const store::StoreError &error, int idioma)
{
    qCWarning(zumbexUi, "data file: %s", qPrintable(error.message()));
    // None means the problem could not be classified, so the generic data text is shown.
    if (error.problem() == store::StoreProblem::None)
        return failureText("DataFailed", idioma);
    return store::StoreHealth::reasonText(error.problem(), paths::databaseFile(), idioma);
}

QString unreachableReasonText(const QString &account, int kind, const QString &detail, int idioma)
{
    qCInfo(zumbexPoll, "%s cannot be reached: %s", qPrintable(account),
           detail.isEmpty() ? "no reason given" : qPrintable(detail));
    // A negative kind marks a failure with no server part: its detail is shown as it stands.
    if (kind < 0)
        return detail;
    return accounts::failureReasonText(kind, QString(), idioma);
}

QString unexpectedFailureText(const char *detail, int idioma)
{
    qCCritical(zumbexUi, "unexpected error: %s", detail ? detail : "unknown");
    return failureText("Unexpected", idioma);
}

} // namespace zumbex::ui
