#include "store/StoreSchema.h"

namespace postwarden {

namespace {

// A text field refuses empty text unless it is said to allow it.
enum class Empty { Allowed, Refused };

// A short-text field: at most 255 characters, compared without letter case.
QString text(const QString& name, Empty empty) {
    const QString minimum = empty == Empty::Refused ? QStringLiteral("1") : QStringLiteral("0");
    return QStringLiteral("%1 TEXT COLLATE NOCASE CHECK (%1 IS NULL OR (typeof(%1) = 'text' AND length(%1) "
                          "BETWEEN %2 AND 255))")
        .arg(name, minimum);
}

// The long-text (memo) field: no length limit.
QString memo(const QString& name) {
    return QStringLiteral("%1 TEXT COLLATE NOCASE CHECK (%1 IS NULL OR typeof(%1) = 'text')").arg(name);
}

QString number(const QString& name) {
    return QStringLiteral("%1 REAL CHECK (%1 IS NULL OR typeof(%1) = 'real')").arg(name);
}

// Yes is 1, No is 0.
QString yesNo(const QString& name) {
    return QStringLiteral("\"%1\" INTEGER CHECK (\"%1\" IS NULL OR \"%1\" IN (0, 1))").arg(name);
}

QStringList messageFields() {
    return {text(QStringLiteral("FromAddress"), Empty::Refused),
            text(QStringLiteral("FromAlias"), Empty::Allowed),
            text(QStringLiteral("Topic"), Empty::Allowed),
            text(QStringLiteral("TimeDate"), Empty::Refused),
            number(QStringLiteral("Size")),
            text(QStringLiteral("URI"), Empty::Refused),
            yesNo(QStringLiteral("Delete"))};
}

} // namespace

QStringList StoreSchema::tableNames() {
    return {QStringLiteral("ValidEmail"), QStringLiteral("RejectedEmail"), QStringLiteral("PendingEmail"),
            QStringLiteral("History"),    QStringLiteral("WhiteList"),     QStringLiteral("BlackList"),
            QStringLiteral("WaterMarks"), QStringLiteral("ToSendEmail"),   QStringLiteral("Topics")};
}

bool StoreSchema::isTable(const QString& name) {
    return tableNames().contains(name);
}

QStringList StoreSchema::requiredTables() {
    QStringList names = tableNames();
    names.removeAll(QStringLiteral("Topics"));
    return names;
}

QString StoreSchema::createStatement(const QString& table) {
    QStringList fields;
    if (table == QLatin1String("ValidEmail") || table == QLatin1String("RejectedEmail") ||
        table == QLatin1String("PendingEmail")) {
        fields = messageFields();
    } else if (table == QLatin1String("History")) {
        fields = messageFields();
        fields << text(QStringLiteral("ActionTaken"), Empty::Refused);
    } else if (table == QLatin1String("WhiteList")) {
        fields << text(QStringLiteral("EmailAddress"), Empty::Refused)
               << text(QStringLiteral("Memo"), Empty::Allowed) << yesNo(QStringLiteral("Delete"));
    } else if (table == QLatin1String("BlackList")) {
        fields << text(QStringLiteral("EmailAddress"), Empty::Refused) << memo(QStringLiteral("Memo"))
               << yesNo(QStringLiteral("Delete"));
    } else if (table == QLatin1String("WaterMarks")) {
        fields << text(QStringLiteral("FromAddress"), Empty::Refused)
               << text(QStringLiteral("FromAlias"), Empty::Allowed)
               << text(QStringLiteral("ENC"), Empty::Refused) << yesNo(QStringLiteral("Delete"));
    } else if (table == QLatin1String("ToSendEmail")) {
        fields << text(QStringLiteral("URI"), Empty::Refused);
    } else if (table == QLatin1String("Topics")) {
        fields << text(QStringLiteral("Subject"), Empty::Refused)
               << text(QStringLiteral("Memo"), Empty::Allowed);
    } else {
        return {};
    }
    return QStringLiteral("CREATE TABLE %1 (%2)").arg(table, fields.join(QStringLiteral(", ")));
}

} // namespace postwarden
