/*
 * Holds the fixed tables behind the account editor: seven alert styles, each a name with two
 * colour numbers, and four server presets with hosts, ports and yes/no flags. alertStyleIndex
 * finds a style by scanning the names in order. isYesForCheck decides how the account check reads
 * a stored flag.
 */
#include "core/accounts/accountcatalog.h"

namespace zumbex::accounts {

const std::array<AlertStyle, 7> &alertStyles()
{
    // A function-local static is built once, on the first call, so the returned reference stays
    // valid for the rest of the program.
    static const std::array<AlertStyle, 7> styles {{
        {"METROPOLIS UI BLACK", 1710618, 16777215},
        {"METROPOLIS UI BLUE", 11105043, 16777215},
        {"METROPOLIS UI DARK", 3355443, 16777215},
        {"METROPOLIS UI GREEN", 3632137, 16777215},
        {"METROPOLIS UI ORANGE", 39132, 0},
        {"METROPOLIS UI YELLOW", 3725823, 0},
        {"METROPOLIS UI MAROON", 3698175, 0},
    }};
    return styles;
}

std::optional<int> alertStyleIndex(const QString &name)
{
    const auto &styles = alertStyles();
    // The comparison is exact and case-sensitive: "METROPOLIS UI BLUE" gives 1, while "metropolis
    // ui blue" gives nothing.
    for (std::size_t i = 0; i < styles.size(); ++i) {
        if (name == QLatin1String(styles[i].name))
            return int(i);
    }
    return std::nullopt;
}

const std::array<ServerPreset, 4> &serverPresets()
{
    // Published server names of the two services. Outlook.com's servers want
    // an OAuth2 log-in; the preset still fills the fields.
    static const std::array<ServerPreset, 4> presets {{
        {"SpeedButton3", "GMAIL POP", "pop.gmail.com", 995, "SI", "NO", "smtp.gmail.com", 465,
         "SI"},
        {"SpeedButton11", "GMAIL IMAP", "imap.gmail.com", 993, "SI", "SI", "smtp.gmail.com", 465,
         "SI"},
        {"SpeedButton14", "OUTLOOK POP", "outlook.office365.com", 995, "SI", "NO",
         "smtp-mail.outlook.com", 587, "SI"},
        {"SpeedButton15", "OUTLOOK IMAP", "outlook.office365.com", 993, "SI", "SI",
         "smtp-mail.outlook.com", 587, "SI"},
    }};
    return presets;
}

bool isYesForCheck(const QString &flag)
{
    return flag == QLatin1String("SI") || flag == QLatin1String("0");
}

} // namespace zumbex::accounts
