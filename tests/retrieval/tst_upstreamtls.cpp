// Retrieval over TLS against dovecot, with a certificate authority made by the test: TLS from
// the first byte on port 995, and STLS on any other port. A valid certificate gives an encrypted
// session that fetches the mail; a certificate for another host name and a self-signed one are
// refused with their reason, shown once, and no login is ever sent.

#include "support/DovecotServer.h"
#include "support/RetrievalRig.h"

#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QTest>

using namespace postwarden;
using namespace postwarden::test;

class TestUpstreamTls final : public QObject {
    Q_OBJECT

    QTemporaryDir m_certs;

    QString cert(const QString& name) const { return m_certs.filePath(name); }

    bool openssl(const QStringList& arguments) {
        QProcess run;
        run.setWorkingDirectory(m_certs.path());
        run.setProcessChannelMode(QProcess::MergedChannels);
        run.start(QStringLiteral("openssl"), arguments);
        if (!run.waitForFinished(30000) || run.exitCode() != 0) {
            qWarning("openssl %s: %s", qPrintable(arguments.join(' ')), run.readAll().constData());
            return false;
        }
        return true;
    }

    // A server certificate signed by the test's authority, for the given names.
    bool issue(const QString& name, const QString& altNames) {
        QFile ext(cert(name + QStringLiteral(".ext")));
        if (!ext.open(QIODevice::WriteOnly))
            return false;
        ext.write(
            ("subjectAltName=" + altNames + "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
                .toUtf8());
        ext.close();
        return openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                        "-keyout", name + ".key", "-out", name + ".csr", "-subj", "/CN=" + name}) &&
               openssl({"x509", "-req", "-in", name + ".csr", "-CA", "ca.crt", "-CAkey", "ca.key",
                        "-CAcreateserial", "-days", "2", "-out", name + ".crt", "-extfile", name + ".ext"});
    }

  private Q_SLOTS:
    void initTestCase() {
        QVERIFY(DovecotServer::isInstalled());
        QVERIFY(openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                         "-nodes", "-keyout", "ca.key", "-out", "ca.crt", "-days", "2", "-subj",
                         "/CN=Postwarden Test CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                         "keyUsage=critical,keyCertSign,cRLSign"}));
        QVERIFY(issue(QStringLiteral("good"), QStringLiteral("IP:127.0.0.1,DNS:localhost")));
        QVERIFY(issue(QStringLiteral("wronghost"), QStringLiteral("DNS:mail.example.org")));
        QVERIFY(openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                         "-nodes", "-keyout", "selfsigned.key", "-out", "selfsigned.crt", "-days", "2",
                         "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"}));
        // dovecot's own users read the key when it runs as root.
        for (const char* name : {"good", "wronghost", "selfsigned"}) {
            QFile::setPermissions(cert(QLatin1String(name) + QStringLiteral(".key")),
                                  QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
        }
    }

    void certificates_data() {
        QTest::addColumn<bool>("implicit");
        QTest::addColumn<QString>("certificate");
        QTest::addColumn<QString>("reason"); // empty: the session is encrypted and fetches the mail
        for (const bool implicit : {true, false}) {
            const char* how = implicit ? "995" : "STLS";
            QTest::addRow("%s, valid", how) << implicit << QStringLiteral("good") << QString();
            QTest::addRow("%s, wrong host name", how)
                << implicit << QStringLiteral("wronghost") << QStringLiteral("host name");
            QTest::addRow("%s, self-signed", how)
                << implicit << QStringLiteral("selfsigned") << QStringLiteral("self-signed");
        }
    }

    void certificates() {
        QFETCH(bool, implicit);
        QFETCH(QString, certificate);
        QFETCH(QString, reason);
        DovecotServer server;
        server.useTls(cert(certificate + QStringLiteral(".crt")), cert(certificate + QStringLiteral(".key")),
                      modUpstream::implicitTlsPort);
        QVERIFY2(server.start(), qPrintable(server.errorText()));
        server.addMessage("From: a@example.com\r\nSubject: one\r\n\r\nFirst.\r\n", QStringLiteral("one"));
        server.addMessage("From: b@example.com\r\nSubject: two\r\n\r\nSecond.\r\n", QStringLiteral("two"));

        RetrievalRig rig;
        rig.useServer(server.host(), implicit ? modUpstream::implicitTlsPort : server.port(), server.user(),
                      server.password());
        rig.useShortDeadlines(10000);
        const QList<QSslCertificate> authority = QSslCertificate::fromPath(cert(QStringLiteral("ca.crt")));
        QCOMPARE(authority.size(), 1);
        rig.upstream.addCaCertificatesForTests(authority);

        QVERIFY(rig.poll());
        const QString monitor = rig.monitor.upstreamText();
        const QByteArray log = rig.env.logText();
        if (reason.isEmpty()) {
            QVERIFY2(rig.lastResult, log.constData());
            QCOMPARE(rig.filed.size(), 2);
            QVERIFY(server.remaining().isEmpty());
            QVERIFY(log.contains("Upstream session encrypted, TLS 1."));
            QVERIFY(monitor.contains(QStringLiteral("Upstream session encrypted, TLS 1.")));
            QVERIFY(rig.env.boxes.shown.isEmpty());
            return;
        }
        QVERIFY(!rig.lastResult);
        QVERIFY(rig.filed.isEmpty());
        QCOMPARE(server.remaining(), (QStringList{QStringLiteral("one"), QStringLiteral("two")}));
        QVERIFY2(log.contains("Upstream TLS refused: "), log.constData());
        QVERIFY2(log.toLower().contains(reason.toUtf8()), log.constData());
        // No login crossed: neither USER nor the masked PASS was ever sent.
        QVERIFY2(!monitor.contains(QStringLiteral("USER ") + server.user()), qPrintable(monitor));
        QVERIFY(!monitor.contains(QStringLiteral("**PRIVATE**")));
        QVERIFY(!server.logText().contains(server.user()));
        QCOMPARE(rig.env.boxes.shown.size(), 1);
        QVERIFY(rig.env.boxes.shown.at(0).text.toLower().contains(reason));

        // The next poll is refused the same way, and says nothing more.
        QVERIFY(rig.poll());
        QVERIFY(!rig.lastResult);
        QCOMPARE(rig.env.boxes.shown.size(), 1);
    }

    void wrongPassword_data() {
        QTest::addColumn<QString>("security");
        QTest::newRow("plain") << QStringLiteral("plain");
        QTest::newRow("STLS") << QStringLiteral("STLS");
        QTest::newRow("995") << QStringLiteral("995");
    }

    // The server's -ERR ends the session at once with QUIT; the user is told once for the
    // settings as they are, in the server's own words.
    void wrongPassword() {
        QFETCH(QString, security);
        DovecotServer server;
        if (security != QLatin1String("plain"))
            server.useTls(cert(QStringLiteral("good.crt")), cert(QStringLiteral("good.key")),
                          modUpstream::implicitTlsPort);
        QVERIFY2(server.start(), qPrintable(server.errorText()));
        server.addMessage("From: a@example.com\r\nSubject: one\r\n\r\nFirst.\r\n", QStringLiteral("one"));

        RetrievalRig rig;
        const quint16 port = security == QLatin1String("995") ? modUpstream::implicitTlsPort : server.port();
        rig.useServer(server.host(), port, server.user(), QStringLiteral("not-the-password"));
        rig.useShortDeadlines(10000);
        rig.upstream.addCaCertificatesForTests(QSslCertificate::fromPath(cert(QStringLiteral("ca.crt"))));
        const auto refusals = [&rig] {
            return rig.env.logText().count("The POP3 server refused the login: ");
        };

        for (int poll = 0; poll < 3; ++poll)
            QVERIFY(rig.poll());
        const QString monitor = rig.monitor.upstreamText();
        QVERIFY2(!monitor.contains(QStringLiteral("STAT")), qPrintable(monitor));
        QVERIFY2(monitor.contains(QStringLiteral("-ERR")) &&
                     monitor.endsWith(QStringLiteral("QUIT\r\n+OK Logging out\r\n")),
                 qPrintable(monitor));
        QVERIFY(!monitor.contains(QStringLiteral("not-the-password")));
        QCOMPARE(refusals(), 1);
        QCOMPARE(rig.env.boxes.shown.size(), 1);
        const QString box = rig.env.boxes.shown.at(0).text;
        // dovecot's own words follow the program's.
        QVERIFY2(box.startsWith(QStringLiteral("The POP3 server refused the login: ")) &&
                     box.contains(QStringLiteral("Authentication failed")),
                 qPrintable(box));
        QVERIFY(rig.env.logText().contains(box.toUtf8()));
        QCOMPARE(server.remaining(), QStringList{QStringLiteral("one")});

        // Another password in the settings: told again, once.
        rig.env.setup.config.password = QStringLiteral("still-not-it");
        QVERIFY(rig.poll());
        QVERIFY(rig.poll());
        QCOMPARE(refusals(), 2);
        QCOMPARE(rig.env.boxes.shown.size(), 2);

        // The right one: the mail comes, and nothing more is told.
        rig.env.setup.config.password = server.password();
        QVERIFY(rig.poll());
        QCOMPARE(rig.filed.size(), 1);
        QCOMPARE(rig.env.boxes.shown.size(), 2);
    }
};

QTEST_GUILESS_MAIN(TestUpstreamTls)
#include "tst_upstreamtls.moc"
