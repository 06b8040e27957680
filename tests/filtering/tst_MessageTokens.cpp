#include "filtering/MessageTokens.h"
#include "support/TestEnvironment.h"

#include <QTest>

using namespace postwarden;

class tst_MessageTokens final : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    // What a message yields: each kind under its own prefix, words as the reader sees them.
    void tokens_data() {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QByteArrayList>("present");
        QTest::addColumn<QByteArrayList>("absent");

        QTest::newRow("subject, sender, body")
            << QByteArray(
                   "From: Alice <alice@mail.example.com>\nSubject: Project Meeting\n\nSee the agenda.\n")
            << QByteArrayList{"s:project", "s:meeting", "d:mail.example.com", "d:example.com",
                              "w:see",     "w:agenda",  "f:received:0"}
            << QByteArrayList{"w:meeting", "s:agenda", "w:the.", "f:noalias", "w:see.", "n:subject"};
        QTest::newRow("links by their domains")
            << QByteArray("From: a@b.example\nSubject: x\n\nGo to http://www.Pills.example/buy?now and "
                          "https://user@shop.example:8080/ now\n")
            << QByteArrayList{"u:www.pills.example", "u:pills.example", "u:shop.example"}
            << QByteArrayList{"u:user@shop.example", "u:buy", "f:link:address"};
        QTest::newRow("quoted-printable joined and decoded")
            << QByteArray("From: a@b.example\nSubject: x\nContent-Transfer-Encoding: quoted-printable\n\n"
                          "Buy vi=\nagra caf=E9 now!!!\n")
            << QByteArrayList{"w:viagra", "w:caf\xe9", "w:now", "w:now!",
                              "h:content-transfer-encoding:quoted-printable"}
            << QByteArrayList{"w:vi", "w:agra"};
        QTest::newRow("HTML tags kept apart from the words")
            << QByteArray("From: a@b.example\nSubject: x\nContent-Type: text/html\n\n"
                          "<html><body><font color=red>FREE money</font></body></html>\n")
            << QByteArrayList{"t:html",
                              "t:font",
                              "w:free",
                              "w:money",
                              "w:red",
                              "h:content-type:text",
                              "h:content-type:html"}
            << QByteArrayList{"w:html", "w:<font", "w:body"};
        QTest::newRow("header facts")
            << QByteArray(
                   "From: someone@sender.example\nReply-To: other@elsewhere.example\nSubject: "
                   "GET RICH QUICKLY\nMessage-ID: <1@relay.sender.example>\nReceived: a\nReceived: b\n\nx\n")
            << QByteArrayList{"f:replyto:other", "f:subject:caps", "f:msgid:sender", "f:received:2",
                              "f:noalias"}
            << QByteArrayList{"f:msgid:other", "f:nosubject"};
        QTest::newRow("received hops by host, domain and network")
            << QByteArray(
                   "From: a@b.example\nSubject: x\nReceived: from Relay.Spammy.example (unknown\n"
                   "\t[203.0.113.45]) by mx.home.example with SMTP\nReceived: from [198.51.100.7]\n\nx\n")
            << QByteArrayList{"r:relay.spammy.example", "r:spammy.example", "r:203.0.113",  "r:203.0",
                              "r:mx.home.example",      "r:home.example",   "r:198.51.100", "f:received:2"}
            << QByteArrayList{"r:unknown", "r:203.0.113.45", "w:spammy"};
        QTest::newRow("reply and bounce domains under their own prefixes")
            << QByteArray(
                   "From: a@sender.example\nReply-To: x@reply.example\nReturn-Path: <b@bounce.example>\n"
                   "Subject: x\n\nx\n")
            << QByteArrayList{"rt:reply.example", "rp:bounce.example", "f:returnpath:other",
                              "f:replyto:other"}
            << QByteArrayList{"d:reply.example", "d:bounce.example"};
        QTest::newRow("words in capitals also counted as such")
            << QByteArray(
                   "From: a@b.example\nSubject: FREE offer\nX-Mailer: BIG MAILER\n\nACT NOW or Later\n")
            << QByteArrayList{"c:free", "c:act", "c:now", "w:now", "s:free", "h:x-mailer:big"}
            << QByteArrayList{"c:offer", "c:later", "c:big", "h:x-mailer:c:big"};
        QTest::newRow("a link to a bare address")
            << QByteArray("From: a@b.example\nSubject: x\n\nsee http://192.0.2.8/x\n")
            << QByteArrayList{"f:link:address"} << QByteArrayList{};
        QTest::newRow("no subject, no sender")
            << QByteArray("X-Nothing: here\n\nbody words\n")
            << QByteArrayList{"f:nosubject", "f:nofromdomain", "w:body"} << QByteArrayList{"s:[blank", "d:"};
        QTest::newRow("escaped brackets are text, not a tag")
            << QByteArray("From: a@b.example\nSubject: x\n\nsee =3Cfont=3E here\n")
            << QByteArrayList{"w:font", "w:see"} << QByteArrayList{"t:font"};
        QTest::newRow("a bracket closed too far away is text")
            << QByteArray("From: a@b.example\nSubject: x\n\n<blink" + QByteArray(2100, ' ') + "> later\n")
            << QByteArrayList{"w:blink", "w:later"} << QByteArrayList{"t:blink"};
        // The first few words of a telling field, each once, in the order they are written: a
        // word followed by '!' also counts in its own right.
        QTest::newRow("a telling field's first words")
            << QByteArray("From: a@b.example\nSubject: x\nX-Mailer: Wow! one two one Three four five six "
                          "seven eight\n\nx\n")
            << QByteArrayList{"h:x-mailer:wow",   "h:x-mailer:wow!", "h:x-mailer:one",  "h:x-mailer:two",
                              "h:x-mailer:three", "h:x-mailer:four", "h:x-mailer:five", "h:x-mailer:six"}
            << QByteArrayList{"h:x-mailer:seven", "h:x-mailer:eight"};
        QTest::newRow("runs too long to be words left out")
            << QByteArray("Subject: x\n\nAAAAAAAAAABBBBBBBBBBCCCCCCCCCC short TWENTYLETTERSINCAPSX\n")
            << QByteArrayList{"w:short", "w:twentylettersincapsx", "c:twentylettersincapsx"}
            << QByteArrayList{"w:aaaaaaaaaabbbbbbbbbbcccccccccc", "c:aaaaaaaaaabbbbbbbbbbcccccccccc",
                              "w:long:a30"};
    }
    void tokens() {
        QFETCH(QByteArray, message);
        QFETCH(QByteArrayList, present);
        QFETCH(QByteArrayList, absent);
        const TokenSet got = MessageTokens::fromMessage(message);
        for (const QByteArray& t : present)
            QVERIFY2(got.contains(t), t.constData());
        for (const QByteArray& t : absent)
            QVERIFY2(!got.contains(t), t.constData());
        // Line ends do not matter: a spool file's CR LF reads as a mail folder's LF.
        QByteArray crlf = message;
        crlf.replace("\n", "\r\n");
        QVERIFY(MessageTokens::fromMessage(crlf) == got);
    }

    // However much a message holds, the tokens stay within their bound, and the ones kept are
    // the first read: the subject, the sender and the header fields, then the links and tags
    // wherever they stand in the body, then the body's words from its start, so that the same
    // message always keeps the same tokens.
    void bounded() {
        // Words of four letters, all different: many more than the bound fit in the captured body.
        const auto word = [](int i) {
            QByteArray w(4, 'a');
            for (int k = 3; k >= 0; --k, i /= 26)
                w[k] = char('a' + i % 26);
            return w;
        };
        QByteArray huge = "From: a@sender.example\nSubject: many words\nX-Mailer: Some Mailer\n\n";
        for (int i = 0; i < 4000; ++i)
            huge += word(i) + (i % 20 ? " " : "\n");
        huge += " <table> http://link.example/ last\n";
        const TokenSet capped = MessageTokens::fromMessage(huge);
        QCOMPARE(capped.size(), MessageTokens::maxTokens);
        for (const char* t : {"s:many", "d:sender.example", "h:x-mailer:mailer", "f:received:0", "t:table",
                              "u:link.example", "w:aaaa"})
            QVERIFY2(capped.contains(t), t);
        // The body's words in the order written, up to the bound.
        int kept = 0;
        while (capped.contains("w:" + word(kept)))
            ++kept;
        QVERIFY(kept > MessageTokens::maxTokens * 9 / 10);
        for (int i = kept; i < 4000; ++i)
            QVERIFY(!capped.contains("w:" + word(i)));
        QVERIFY(!capped.contains("w:last"));

        QByteArray larger = "Subject: many\n\n";
        for (int i = 0; i < 200000; ++i)
            larger += "word" + QByteArray::number(i) + (i % 20 ? " " : "\n");
        QVERIFY(MessageTokens::fromMessage(larger).size() <= MessageTokens::maxTokens);

        const TokenSet spam = MessageTokens::fromMessage(test::corpusFile(QStringLiteral("spam/00001.eml")));
        QVERIFY(spam.size() > 20);
        const QSet<QByteArray> all = spam.toSet();
        QVERIFY(std::any_of(all.begin(), all.end(), [](const QByteArray& t) { return t.startsWith("w:"); }));
        QVERIFY(std::any_of(all.begin(), all.end(), [](const QByteArray& t) { return t.startsWith("d:"); }));
        QVERIFY(MessageTokens::fromMessage(QByteArray()).size() < 10);
    }
};

QTEST_GUILESS_MAIN(tst_MessageTokens)
#include "tst_MessageTokens.moc"
