#include "settings/ConfigFormModel.h"

#include "settings/AppConfig.h"

namespace postwarden {

OptionGroup ConfigFormModel::yesNo(const QString& caption, double initial) {
    return OptionGroup(caption, {{QStringLiteral("Yes"), flagYes}, {QStringLiteral("No"), flagNo}}, initial);
}

OptionGroup ConfigFormModel::sequesterDelete(const QString& caption) {
    return OptionGroup(
        caption, {{QStringLiteral("Sequester"), actionSequester}, {QStringLiteral("Delete"), actionDelete}},
        actionSequester);
}

OptionGroup ConfigFormModel::percentages(const QString& caption, double initial) {
    QList<OptionGroup::Option> options;
    for (int p = 10; p <= 100; p += 10)
        options.append({QString::number(p) + QLatin1Char('%'), double(p)});
    return OptionGroup(caption, options, initial);
}

static QList<OptionGroup::Option> intervalOptions() {
    QList<OptionGroup::Option> options;
    for (int minutes : {1, 2, 3, 5, 10, 15, 30})
        options.append({QString::number(minutes) +
                            (minutes == 1 ? QStringLiteral(" Minute") : QStringLiteral(" Minutes")),
                        double(minutes)});
    return options;
}

static QList<OptionGroup::Option> maxEmailOptions() {
    QList<OptionGroup::Option> options;
    for (int n = 10; n <= 100; n += 10)
        options.append({QString::number(n), double(n)});
    options.append({QStringLiteral("No Limit"), noEmailLimit});
    return options;
}

ConfigFormModel::ConfigFormModel()
    : checkInterval(QStringLiteral("Check For Email Every"), intervalOptions(), 3),
      filterScripts(yesNo(QStringLiteral("Filter Scripts"), flagYes)),
      filterOffsite(yesNo(QStringLiteral("Filter Offsite Content (Web Bugs)"), flagYes)),
      autoTrustRecipients(yesNo(QStringLiteral("Automatically Add Receiver To 'Trusted' List"), flagYes)),
      dnsblThreshold(percentages(QStringLiteral("RB Spam Threshold"), 30)),
      dnsblAction(sequesterDelete(QStringLiteral("Action To Take"))),
      wordsThreshold(percentages(QStringLiteral("Message Threshold"), 10)),
      wordsAction(sequesterDelete(QStringLiteral("Action To Take"))),
      maxNewEmails(QStringLiteral("Max New Emails"), maxEmailOptions(), 30),
      debugMode(yesNo(QStringLiteral("Debug Mode"), flagNo)),
      filterOrder(QStringLiteral("Order Of Filtering"),
                  {{QStringLiteral("Choice #1"), 0}, {QStringLiteral("Choice #2"), 1}}, 0),
      blacklistAction(sequesterDelete(QStringLiteral("For Blacklisted Senders"))) {}

} // namespace postwarden
