// The mail providers' presets: the built-in data file is read whole, an address finds its
// provider by its domain whatever its letter case, and applying a preset fills the servers and
// the sign-in while the build's client ID stays. A data file with faults loses only the faulty rows.

#include "settings/AppConfig.h"
#include "settings/ProviderPresets.h"

#include <QTest>

using namespace postwarden;

class TestProviderPresets final : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void forAddress_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("provider"); // empty: none
        QTest::addColumn<QString>("pop3");
        QTest::addColumn<bool>("oauth2");
        QTest::newRow("Gmail") << "someone@gmail.com"
                               << "Gmail"
                               << "pop.gmail.com:995" << true;
        QTest::newRow("letter case, blanks") << " Some.One@GoogleMail.COM "
                                             << "Gmail"
                                             << "pop.gmail.com:995" << true;
        QTest::newRow("Outlook.com") << "a@hotmail.com"
                                     << "Outlook.com"
                                     << "outlook.office365.com:995" << true;
        QTest::newRow("app password") << "a@fastmail.com"
                                      << "Fastmail"
                                      << "pop.fastmail.com:995" << false;
        QTest::newRow("unknown domain") << "a@example.org"
                                        << ""
                                        << "" << false;
        QTest::newRow("a subdomain is another domain") << "a@mail.gmail.com"
                                                       << ""
                                                       << "" << false;
        QTest::newRow("no domain") << "gmail.com"
                                   << ""
                                   << "" << false;
        QTest::newRow("the last @ counts") << "a@gmail.com@example.org"
                                           << ""
                                           << "" << false;
    }

    void forAddress() {
        QFETCH(QString, address);
        QFETCH(QString, provider);
        QFETCH(QString, pop3);
        QFETCH(bool, oauth2);
        const auto preset = ProviderPresets::builtIn().forAddress(address);
        QCOMPARE(preset.has_value(), !provider.isEmpty());
        if (!preset)
            return;
        QCOMPARE(preset->name, provider);
        QCOMPARE(preset->pop3.host + QLatin1Char(':') + QString::number(preset->pop3.port), pop3);
        QVERIFY(preset->pop3.implicitTls);
        QCOMPARE(preset->oauth2, oauth2);
        QVERIFY(!preset->smtp.host.isEmpty());
        if (oauth2) {
            QVERIFY(preset->authorizationUrl.startsWith(QStringLiteral("https://")));
            QVERIFY(preset->tokenUrl.startsWith(QStringLiteral("https://")));
            QVERIFY(!preset->scope.isEmpty());
        } else {
            QVERIFY(preset->appPasswordPage.startsWith(QStringLiteral("https://")));
        }
    }

    void apply() {
        AppConfig config;
        IniSettings more;
        more.oauthClientId = QStringLiteral("my-own-client");
        const QString address = QStringLiteral("someone@outlook.com");
        ProviderPresets::apply(*ProviderPresets::builtIn().forAddress(address), address, config, more);
        QCOMPARE(config.userName, address);
        QCOMPARE(config.pop3Server, QStringLiteral("outlook.office365.com"));
        QCOMPARE(AppConfig::portNumber(config.pop3UpstreamPort), quint16(995));
        QCOMPARE(config.smtpServer, QStringLiteral("smtp-mail.outlook.com"));
        QCOMPARE(AppConfig::portNumber(config.smtpUpstreamPort), quint16(587));
        QCOMPARE(more.login, IniSettings::Login::OAuth2);
        QVERIFY(more.oauthScope.contains(QStringLiteral("POP.AccessAsUser.All")));
        QCOMPARE(more.oauthClientId, QStringLiteral("my-own-client"));

        // Another provider afterwards: an app password provider logs in with the password again.
        const QString other = QStringLiteral("someone@fastmail.com");
        ProviderPresets::apply(*ProviderPresets::builtIn().forAddress(other), other, config, more);
        QCOMPARE(more.login, IniSettings::Login::Password);
        QCOMPARE(config.pop3Server, QStringLiteral("pop.fastmail.com"));
    }

    void faultyFile_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QStringList>("names");
        const QByteArray good = R"({"name": "Good", "domains": ["good.example"],
            "pop3": {"host": "pop.good.example", "port": 995, "security": "tls"}, "signIn": "appPassword"})";
        QTest::newRow("not JSON") << QByteArray("{providers: [") << QStringList();
        QTest::newRow("one good row") << R"({"providers": [)" + good + "]}" << QStringList{"Good"};
        QTest::newRow("no POP3 server")
            << R"({"providers": [{"name": "Bad", "domains": ["bad.example"], "smtp": {"host": "s", "port": 25}}, )" +
                   good + "]}"
            << QStringList{"Good"};
        QTest::newRow("port out of range")
            << R"({"providers": [{"name": "Bad", "domains": ["bad.example"], "pop3": {"host": "p", "port": 70000}}, )" +
                   good + "]}"
            << QStringList{"Good"};
        QTest::newRow("OAuth2 without endpoints")
            << R"({"providers": [{"name": "Bad", "domains": ["bad.example"], "pop3": {"host": "p", "port": 995},
                  "signIn": "oauth2", "oauth2": {"scope": "x"}}, )" +
                   good + "]}"
            << QStringList{"Good"};
    }

    void faultyFile() {
        QFETCH(QByteArray, json);
        QFETCH(QStringList, names);
        QStringList read;
        const ProviderPresets parsed = ProviderPresets::fromJson(json);
        for (const auto& preset : parsed.presets())
            read.append(preset.name);
        QCOMPARE(read, names);
    }
};

QTEST_GUILESS_MAIN(TestProviderPresets)
#include "tst_providerpresets.moc"
